#!/usr/bin/env bash
# The test command: installs what is missing, builds everything twice, as shipped (gcc, Release;
# the programs optimized across files, the test programs from the same objects) and with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer (the fuzzers among it), and runs
# every test of each build inside the test network (scripts/testnet/run.sh: a private loopback
# with its own D-Bus and avahi-daemon). Exits with the first failing ctest's exit code.
# TREVLIN_JOBS sets the parallelism of the builds and of ctest (default: the number of cores).
# The clang build precompiles the standard headers (TREVLIN_PCH): parsing them was most of its files' compile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TREVLIN_BUILD_DIR:-$root/build/sanitized}
jobs=${TREVLIN_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: TREVLIN_JOBS must be a positive number, not '$jobs'" >&2; exit 2; }

bash "$root/scripts/setup.sh"

# What only the release optimizer does shows in this build's run (it once turned a delegate
# call into wrong code that the sanitized build never had).
release=${TREVLIN_RELEASE_BUILD_DIR:-$root/build/release-tests}
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREVLIN_BUILD_BENCH=OFF
cmake --build "$release" -j "$jobs"
bash "$root/scripts/testnet/run.sh" ctest --test-dir "$release" --output-on-failure -j "$jobs" --timeout 300

# clang, as libFuzzer needs it: the fuzzers link the libraries the tests run, and their short
# runs join the tests (a build of their own added a sixth to the builds' time). Line
# tables are all a sanitizer's report reads; full debug information made the build 15% slower
# and the test programs 70% larger.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
  -DTREVLIN_SANITIZE=ON -DTREVLIN_FUZZ=ON -DTREVLIN_BUILD_BENCH=ON -DTREVLIN_PCH=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash "$root/scripts/testnet/run.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
