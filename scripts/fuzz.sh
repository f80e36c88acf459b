#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/fuzz_*.cpp) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a chosen time from its seed corpus.
# Usage: scripts/fuzz.sh [seconds per target, default 300] [target ...]
# The build is build/asan, shared with scripts/sanitize.sh address. New inputs go to
# build/asan/fuzz/corpus/<target> (kept between runs, not in the repository); a crash leaves
# its input in build/asan/fuzz/crashes/<target>/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
build="$root/build/asan"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$root"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

start=$(date +%s)
# Unoptimised with line tables only: half the compile time of an optimised build, the same
# checks, and reports still name file and line. Assertions in the libraries stay on.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
    -DNURVO_WINDOWS_AGENT= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DNURVO_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
echo "[fuzz] build took $(( $(date +%s) - start )) s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One target per core at a time: each still has a whole core for its seconds.
fuzz_one() {
    local target=$1
    local seeds="$root/tests/fuzz/corpus/$target"
    local work="$build/fuzz/corpus/$target"
    local crashes="$build/fuzz/crashes/$target"
    mkdir -p "$work" "$crashes"
    # The build is unoptimised, so it has many more coverage features than an optimised one;
    # the entropic scheduler's bookkeeping over them would cost twenty times the target's own
    # run, and naming each newly reached function calls the symbolizer every time.
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
                   -entropic=0 -print_funcs=0 -print_final_stats=1 -artifact_prefix="$crashes/")
    local dict="$root/tests/fuzz/$target.dict"
    [ -f "$dict" ] && options+=(-dict="$dict")
    local status=0
    "$build/fuzz/$target" "${options[@]}" "$work" "$seeds" >"$build/fuzz/$target.log" 2>&1 || status=$?
    echo "$status" >"$build/fuzz/$target.status"
}
parallel=$(nproc)
pids=()
for target in "${targets[@]}"; do
    rm -f "$build/fuzz/$target.status"
    fuzz_one "$target" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
    fi
done
wait
failed=()
for target in "${targets[@]}"; do
    log="$build/fuzz/$target.log"
    if [ "$(cat "$build/fuzz/$target.status" 2>/dev/null)" = 0 ]; then
        runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
        echo "[fuzz] $target: ${runs:-?} runs in ${seconds} s, no crash"
    else
        echo "[fuzz] $target FAILED; input kept in $build/fuzz/crashes/$target/"
        tail -n 60 "$log"
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "[fuzz] crashes in: ${failed[*]}"
    exit 1
fi
