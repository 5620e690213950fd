#!/usr/bin/env bash
# Installs what is missing, builds the run-time, and runs the quickest example:
# the instance-record and message-path suite of the run-time base.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
build/tests/runtime_base_tests --gtest_brief=1
echo "built: $(ls build/runtime/libkorvanert.so)"
