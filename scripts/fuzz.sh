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
# One fuzzer a processor, side by side (each is single-threaded); each writes to its own log, shown after all end:
# its last lines when it passed, the whole of it when it failed.
fuzz_one() {
    local t=$1 seconds=$2
    local corpus="tests/fuzz/corpus/$t" work="build-fuzz/corpus/$t" log="build-fuzz/$t.log"
    mkdir -p "$corpus" "$work"
    # Kept inputs first, as regression cases; then new inputs go to the scratch corpus only.
    if "build-fuzz/tests/fuzz/$t" -runs=0 "$corpus" >"$log" 2>&1 &&
        "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="build-fuzz/" "$work" "$corpus" >>"$log" 2>&1; then
        echo 0 >"build-fuzz/$t.status"
    else
        echo 1 >"build-fuzz/$t.status"
    fi
}
export -f fuzz_one
rm -f build-fuzz/*.status
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$seconds"
failed=0
for t in "${targets[@]}"; do
    echo "== $t ($seconds s)"
    if [ "$(cat "build-fuzz/$t.status" 2>/dev/null)" = 0 ]; then
        tail -n 3 "build-fuzz/$t.log"
    else
        cat "build-fuzz/$t.log"
        failed=$((failed + 1))
    fi
done
echo "fuzzing: $((${#targets[@]} - failed)) passed, $failed failed"
((failed == 0))
