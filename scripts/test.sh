#!/usr/bin/env bash
# Installs what is missing, builds, and runs all tests: once in the normal
# build and once with AddressSanitizer and UndefinedBehaviorSanitizer, then
# the threaded tests with ThreadSanitizer.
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

# The threaded tests once more under ThreadSanitizer: only the executables
# that hold them are built, and only those tests run.
tsan=build-tsan
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRT_TSAN=ON -DKRT_BUILD_BENCH=OFF >/dev/null
if ! cmake --build "$tsan" -j "$jobs" --target runtime_base_tests runtime_solvers_tests runtime_control_tests >"$tsan/build.log" 2>&1; then
  grep -E -A5 'error|Error' "$tsan/build.log" | head -80
  exit 1
fi
ctest --test-dir "$tsan" -j "$jobs" --output-on-failure --timeout 600 \
  -R 'NewtonThreads|PowellThreads|ThreadData|TwoThreads|AcrossThreads'
