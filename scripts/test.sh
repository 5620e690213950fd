#!/usr/bin/env bash
# Installs what is missing, builds, and runs all tests: once in the normal
# build and once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    grep -E -A5 'error|Error' "$dir/build.log" | head -80
    exit 1
  fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run_suite build
run_suite build-sanitize -DKRT_SANITIZE=ON -DKRT_BUILD_BENCH=OFF
