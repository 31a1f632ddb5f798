#!/usr/bin/env bash
# Builds vandrel twice (a normal build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every unit and end-to-end test on both.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

# Warnings are errors here (and so in CI); a user's build only reports them.
checks=(-DVANDREL_WERROR=ON -DVANDREL_BUILD_TESTS=ON)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${checks[@]}" >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON "${checks[@]}" >/dev/null
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== Tests: normal build"
ctest --test-dir build -j "$jobs" --output-on-failure
echo "== Tests: AddressSanitizer and UndefinedBehaviorSanitizer build"
ctest --test-dir build-asan -j "$jobs" --output-on-failure
