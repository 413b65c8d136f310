#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg, apt-get, systemctl and
# update-rc.d that record what they are asked: the example's list holds the
# build's packages only, the tests' list the rest, and the BOINC client's
# service neither starts while it installs nor stays enabled.
#   check_install_deps.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The lists.
build=$("$src/scripts/install-deps" build --print)
all=$("$src/scripts/install-deps" --print)
for p in boinc-client clang libgtest-dev libprimesieve-dev g++-multilib; do
  grep -qx "$p" <<<"$build" && fail "the build's list holds $p"
  grep -qx "$p" <<<"$all" || fail "the tests' list lacks $p"
done
grep -q ':i386$' <<<"$build" && fail "the build's list holds i386 packages"
for p in build-essential cmake libboinc-app-dev; do
  grep -qx "$p" <<<"$build" || fail "the build's list lacks $p"
done
grep -q '^scripts/install-deps build$' "$src/scripts/run-example" || fail "run-example installs more than the build's packages"
grep -q '^scripts/build program$' "$src/scripts/run-example" || fail "run-example builds more than the program"

# An install of everything, with every package missing.
bin=$work/bin
mkdir -p "$bin"
log=$work/calls
policy=$work/policy-rc.d
cat >"$bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$bin/dpkg" <<'STUB'
#!/bin/sh
echo "dpkg $*" >>"$CALLS"
[ "$1" = --print-foreign-architectures ] && echo i386
exit 0
STUB
cat >"$bin/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >>"\$CALLS"
if [ "\$1" = install ]; then
  if [ -x "$policy" ]; then "$policy" boinc-client start; echo "policy answers \$?" >>"\$CALLS"; fi
fi
exit 0
STUB
for tool in systemctl update-rc.d; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\nexit 0\n' "$tool" >"$bin/$tool"
done
chmod +x "$bin"/*
run_deps() {
  : >"$log"
  CALLS=$log KELVARIN_POLICY_RC_D=$policy PATH="$bin:$PATH" "$src/scripts/install-deps" "$@" >/dev/null
}

# Root's run, as CI's: the stand-ins need no sudo.
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the install run needs root (sudo is not stood in for)"; exit 0; }

run_deps
grep -q '^apt-get install .*boinc-client' "$log" || fail "boinc-client was not installed: $(cat "$log")"
grep -q '^policy answers 101$' "$log" || fail "the service could start while installing: $(cat "$log")"
grep -q '^systemctl disable boinc-client.service$' "$log" || fail "the service was not disabled: $(cat "$log")"
[ -e "$policy" ] && fail "the install's policy-rc.d was left behind"

run_deps build
grep -q 'boinc-client\|i386' "$log" && fail "the build's install touched the tests' packages: $(cat "$log")"
grep -q '^apt-get install .*libboinc-app-dev' "$log" || fail "the build's packages were not installed: $(cat "$log")"
grep -q '^systemctl' "$log" && fail "the build's install touched a service"

echo "install-deps: lists and the client's service as expected"
