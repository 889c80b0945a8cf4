#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release) and runs each of them, printing its figures.
# Usage: scripts/bench.sh [name...]   (default: every bench/*.cpp: account_list, backup_restore, preflight,
# script_e2e, script_split, startup, ui_stall)
set -euo pipefail
cd "$(dirname "$0")/.."

# FreeTDS must take the port and protocol version from our connection strings only.
unset TDSPORT TDSVER TDSDUMP || true
export QT_QPA_PLATFORM=offscreen

if (($#)); then
    names=("$@")
else
    names=()
    for src in bench/*.cpp; do
        names+=("$(basename "$src" .cpp)")
    done
fi
if ((${#names[@]} == 0)); then
    echo "no benchmarks"
    exit 0
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING_TREE=ON -DBUILD_BENCHMARKS=ON
cmake --build build-bench -j "$(nproc)" --target "${names[@]}"

status=0
for name in "${names[@]}"; do
    echo "== $name =="
    if ! "build-bench/bench/$name"; then
        echo "$name failed"
        status=1
    fi
done
exit $status
