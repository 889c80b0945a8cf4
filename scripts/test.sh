#!/usr/bin/env bash
# Builds everything and runs every test: once in a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Between the two, every program source is compiled for Windows (scripts/wincheck.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# FreeTDS must take the port and protocol version from our connection strings only.
unset TDSPORT TDSVER TDSDUMP || true
export QT_QPA_PLATFORM=offscreen

jobs=$(nproc)

build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    # Twice as many tests as processors: most cases wait on the simulator or a time limit.
    ctest --test-dir "$dir" --output-on-failure -j "$((jobs * 2))"
}

# Optimised as shipped, without debug information: it is two fifths of the compile time, and the sanitizer build
# below keeps it for the stack traces that need it.
build_and_test build -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
echo "== Windows compile check (MinGW-w64, syntax only) =="
bash scripts/wincheck.sh build
echo "== sanitizers (ASan + UBSan) =="
# Line tables (-g1) are all a sanitizer's stack trace reads; full debug information would double the compile time.
# The simulator's own tests stay out of this run: its fuzz target below runs its parser and engine under the same
# sanitizers, and the tool's tests here still talk to a sanitized simulator.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DENABLE_SANITIZERS=ON \
    -DBUILD_BENCHMARKS=OFF -DBUILD_SIMULATOR_TESTS=OFF
echo "== fuzzing (libFuzzer, clang, ASan + UBSan) =="
FUZZ_SECONDS=${FUZZ_SECONDS:-10} bash scripts/fuzz.sh
