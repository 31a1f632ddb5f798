#!/usr/bin/env bash
# Builds vandrel four times (a normal build, one under AddressSanitizer and
# UndefinedBehaviorSanitizer, one under ThreadSanitizer, and the 32-bit
# Windows program, cross-built with mingw-w64) and runs every unit and
# end-to-end test on each; the Windows program's tests run under Wine. Then
# makes the Debian package and the Windows zip and checks them
# (scripts/check_packages.sh).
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
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_SANITIZE_THREAD=ON "${checks[@]}" >/dev/null
cmake --build build-tsan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== Tests: normal build"
ctest --test-dir build -j "$jobs" --output-on-failure
echo "== Tests: AddressSanitizer and UndefinedBehaviorSanitizer build"
ctest --test-dir build-asan -j "$jobs" --output-on-failure
# A race ends the process at once with ThreadSanitizer's status, which fails
# the test that ran it. Every test runs here: the pool, the internet layers'
# loopback servers and the parallel and interruption runs start threads, and
# the rest take seconds.
echo "== Tests: ThreadSanitizer build"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure

# The Debian package of the normal build: its control fields and contents,
# its program unpacked into a temporary directory, lintian.
echo "== Debian package"
bash scripts/check_packages.sh deb

echo "== Windows build (mingw-w64), tests under Wine"
bash scripts/ensure-deps.sh windows
win32=build-win32
export WINEPREFIX=$PWD/$win32/wine
export WINEDEBUG=-all
# The locale the tests give Wine (CMakeLists.txt), for the prefix and the
# server made here too.
export LC_ALL=C.UTF-8
# --no-warn-unused-cli: a tree configured before has the toolchain already.
cmake -S . -B "$win32" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_WINEPREFIX="$WINEPREFIX" "${checks[@]}" >/dev/null
cmake --build "$win32" -j "$jobs"
# The prefix is made once, before any test: first runs side by side on a
# fresh prefix can fail. A server kept for the prefix makes each run start
# quickly; one started here is stopped again when the tests are done.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# "wineserver -p" fails when a server runs for the prefix already; that one
# is left as it is.
if wineserver -p 2>/dev/null; then
  trap 'wineserver -k || true' EXIT
fi
# The first run of a server starts Wine's background processes, which keep
# that run's output open: they are started here, by a run without pipes, not
# by a test whose output ctest reads to its end.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
# Wine's own process has been seen to die of SIGSEGV once in about eight
# full runs (not again in 150 runs of the same test), before the program
# printed anything. Tests that failed so, and only those, run once more when
# nothing else failed (scripts/wine_crashes.py tells them apart).
set +e
ctest --test-dir "$win32" -j "$jobs" --output-on-failure | tee "$win32/ctest-output.log"
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  crashed=$(python3 scripts/wine_crashes.py "$win32/ctest-output.log" "$win32")
  ctest --test-dir "$win32" --output-on-failure -R "$crashed"
fi

# The Windows zip holds the .exe these tests ran.
echo "== Windows zip"
bash scripts/check_packages.sh zip
