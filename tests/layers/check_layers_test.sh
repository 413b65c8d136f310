#!/usr/bin/env bash
# scripts/check-layers on small generated trees: each case writes one
# include into an otherwise sound tree and says whether the check passes.
#   check_layers_test.sh CHECK_LAYERS
set -uo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case: expected status (0 passes, 1 fails), the including file, the line
cases=(
  "0|terms/a.cpp|#include \"base/b.h\""
  "0|paths/avx2/a.cpp|#include \"paths/b.h\""
  "0|paths/avx512/a.cpp|#include \"paths/avx2/b.h\""
  "0|app/a.cpp|#include \"driver/b.h\""
  "0|base/a.cpp|#include <vector>"
  "1|base/a.cpp|#include \"arith/b.h\""
  "1|terms/a.cpp|#include \"app/b.h\""
  "1|paths/a.cpp|#include \"paths/avx2/b.h\""
  "1|paths/sse2/a.cpp|#include \"paths/x87/b.h\""
  "1|paths/avx2/a.cpp|#include \"paths/avx512/b.h\""
  "1|factors/a.cpp|#include \"progress/b.h\""
  "1|driver/a.cpp|#include \"tests/support/b.h\""
  "1|primes/b.cpp|#include \"primes/a.h\""
  "1|nowhere/a.cpp|#include \"base/b.h\""
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r expected file line <<< "$c"
  tree="$work/tree"
  rm -rf "$tree"
  for folder in base arith primes paths paths/x87 paths/sse2 paths/avx2 paths/avx512 \
                terms factors progress driver app; do
    mkdir -p "$tree/$folder"
    printf '#pragma once\n' > "$tree/$folder/b.h"
  done
  # primes/a.cpp includes primes/b.h: with primes/b.cpp including
  # primes/a.h the two include each other.
  printf '#include "primes/b.h"\n' > "$tree/primes/a.cpp"
  printf '#pragma once\n' > "$tree/primes/a.h"
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >> "$tree/$file"
  "$check" "$tree" > "$work/out" 2>&1
  status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAILED: $file with '$line' gave status $status, expected $expected:"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done
exit $(( failures > 0 ))
