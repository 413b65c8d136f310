#!/usr/bin/env bash
# Checks a built program file for what no run of it can show.
#   check_binary.sh static-runtime FILE
#     FILE's own dynamic section needs neither libstdc++ nor libgcc_s: the
#     form that carries its C++ runtime inside must not lean on the system's.
#   check_binary.sh floor FILE GLIBC LIBRARY...
#     FILE asks glibc for no version above GLIBC, asks for no libstdc++
#     version (GLIBCXX_, CXXABI_) at all, and NEEDs no library but the
#     LIBRARYs named: the host floor that the README states must not rise
#     unnoticed.
#   check_binary.sh glibc FILE GLIBC
#     Only the first of these: for the libraries shipped beside the
#     portable form, whose libstdc++ versions the shipped stub defines.
#   check_binary.sh no-sse2 FILE
#     SSE and MMX registers appear only in functions of the SSE2 code path
#     (names with _sse2, and its walks walk_quads), so that the rest of an
#     i686 build runs on a processor without SSE2. A helper of the SSE2 path
#     compiled with target("sse2") and not inlined must carry _sse2 in its
#     name too.
set -euo pipefail
mode=$1
file=$2

case "$mode" in
  static-runtime)
    needed=$(readelf -d "$file" | grep NEEDED || true)
    if grep -q -E 'libstdc\+\+|libgcc_s' <<<"$needed"; then
      echo "$file needs the shared C++ runtime:"
      echo "$needed"
      exit 1
    fi
    ;;
  floor|glibc)
    floor=$3
    shift 3
    versions=$(objdump -T "$file" | { grep -o -E '\((GLIBC|GLIBCXX|CXXABI)_[0-9.]+\)' || true; } | tr -d '()' | sort -u)
    highest=$( (grep '^GLIBC_' <<<"$versions" || true; echo "GLIBC_$floor") | sort -V | tail -1)
    if [ "$highest" != "GLIBC_$floor" ]; then
      echo "$file needs $highest, above the floor GLIBC_$floor:"
      objdump -T "$file" | grep -E "\(GLIBC_[0-9.]+\)" | sort -k5 -V | tail -5
      exit 1
    fi
    [ "$mode" = glibc ] && { echo "$file: $mode: ok"; exit 0; }
    if grep -q -E '^(GLIBCXX|CXXABI)_' <<<"$versions"; then
      echo "$file needs the shared C++ runtime's versions:"
      grep -E '^(GLIBCXX|CXXABI)_' <<<"$versions"
      exit 1
    fi
    for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      allowed=no
      for library in "$@"; do
        [ "$needed" = "$library" ] && allowed=yes
      done
      if [ $allowed = no ]; then
        echo "$file needs $needed, which is not among: $*"
        exit 1
      fi
    done
    ;;
  no-sse2)
    offenders=$(objdump -d --no-show-raw-insn "$file" | awk '
      /^[0-9a-f]+ <.*>:$/ { name = substr($2, 2, length($2) - 3); next }
      /%xmm|%mm[0-7]/ && name !~ /_sse2|walk_quads/ { print name }' | sort -u | c++filt)
    if [ -n "$offenders" ]; then
      echo "SSE or MMX registers outside the SSE2 code path in $file:"
      echo "$offenders"
      exit 1
    fi
    ;;
  *)
    echo "usage: check_binary.sh static-runtime|no-sse2 FILE | floor FILE GLIBC LIBRARY... | glibc FILE GLIBC" >&2
    exit 2
    ;;
esac
echo "$file: $mode: ok"
