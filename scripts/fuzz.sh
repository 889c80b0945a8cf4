#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs each one for a
# bounded time, starting from its kept inputs in tests/fuzz/corpus/<target>/. Inputs that crashed once are kept
# there as regression inputs. FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
seconds=${FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_FUZZERS=ON -DBUILD_TESTING_TREE=OFF -DBUILD_BENCHMARKS=OFF -DBUILD_SIMULATOR=OFF >/dev/null
targets=(fuzz_version_number fuzz_cipher fuzz_split_to_list fuzz_script fuzz_banner_reply fuzz_percent_encoding
         fuzz_sql_engine)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in "${targets[@]}"; do
    corpus="tests/fuzz/corpus/$t"
    work="build-fuzz/corpus/$t"
    mkdir -p "$corpus" "$work"
    echo "== $t ($seconds s)"
    # Kept inputs first, as regression cases; then new inputs go to the scratch corpus only.
    "build-fuzz/tests/fuzz/$t" -runs=0 "$corpus" >/dev/null 2>&1 || "build-fuzz/tests/fuzz/$t" -runs=0 "$corpus"
    "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/" "$work" "$corpus" 2>&1 | tail -n 3
done
echo "fuzzing: ${#targets[@]} passed, 0 failed"
