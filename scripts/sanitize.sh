#!/usr/bin/env bash
# Linux builds under the sanitizers, each in its own build folder:
#   scripts/sanitize.sh address  AddressSanitizer + UndefinedBehaviorSanitizer over every unit
#                                suite and the Linux end-to-end suite (the program itself is
#                                instrumented too). Built with clang in build/asan, the build
#                                that scripts/fuzz.sh uses too, so the fuzz targets come with it.
#   scripts/sanitize.sh thread   ThreadSanitizer over the tests that run threads: the worker
#                                pool, after-answer tasks, the watchdog, concurrent bookings and
#                                concurrent diagnoses
# A report from any process, test or agent, fails the run and is printed.
# A second argument "build" only builds, "run" only runs what was built (scripts/test.sh builds
# while the Wine suites run); without one, both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: scripts/sanitize.sh address|thread [build|run]}
phase=${2:-all}
case "$phase" in
    build|run|all) ;;
    *) echo "usage: scripts/sanitize.sh address|thread [build|run]" >&2; exit 2 ;;
esac

case "$kind" in
    address)
        build="$root/build/asan"
        options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNURVO_BUILD_FUZZERS=ON) ;;
    thread)
        build="$root/build/tsan"
        options=(-DNURVO_SANITIZE=thread) ;;
    *) echo "usage: scripts/sanitize.sh address|thread" >&2; exit 2 ;;
esac
reports="$build/sanitizer_reports"

if [ "$phase" != run ]; then
    start=$(date +%s)
    # Unoptimised with line tables only: half the compile time of an optimised build, the same
    # checks, and reports still name file and line. Assertions in the libraries stay on.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
        -DNURVO_WINDOWS_AGENT= "${options[@]}" >/dev/null
    if [ "$kind" = address ]; then
        cmake --build "$build" -j "$(nproc)"
    else
        cmake --build "$build" -j "$(nproc)" --target unit_http_api unit_support unit_diagnosis
    fi
    echo "[sanitize] $kind build took $(( $(date +%s) - start )) s"
fi
[ "$phase" = build ] && exit 0
rm -rf "$reports"
mkdir -p "$reports"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"

# The end-to-end suite listens on 127.0.0.1:8000; a network namespace of its own keeps it
# apart from anything else on this machine (under CI=true, a machine without one fails).
isolated() { "$root/scripts/isolated.sh" "$@"; }

# ThreadSanitizer's shadow memory needs the classic address-space layout.
no_aslr() {
    if setarch "$(uname -m)" -R true 2>/dev/null; then setarch "$(uname -m)" -R "$@"; else "$@"; fi
}

status=0
start=$(date +%s)
if [ "$kind" = address ]; then
    (cd "$build" && isolated ctest --output-on-failure -j 2) || status=1
else
    tests="$build/tests"
    no_aslr "$tests/unit_http_api" --gtest_color=no || status=1
    no_aslr "$tests/unit_support" --gtest_color=no --gtest_filter='RequestSupport.Concurrent*' || status=1
    no_aslr "$tests/unit_diagnosis" --gtest_color=no --gtest_filter='DiagnosePcConcurrency.*' || status=1
fi
echo "[sanitize] $kind run took $(( $(date +%s) - start )) s"

if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
        echo "[sanitize] report $report:"
        cat "$report"
    done
    status=1
fi
[ $status -eq 0 ] && echo "[sanitize] $kind: clean"
exit $status
