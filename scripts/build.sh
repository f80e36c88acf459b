#!/usr/bin/env bash
# Builds the Linux program (build/linux) and the Windows program (build/windows), each with
# its tests; or, with "program", the Linux program alone without any test (build/linux-program).
# Usage: scripts/build.sh [linux|windows|all] [target...]   (default: every target)
#        scripts/build.sh program [target...]               (default target: nurvo_agent)
#
# Every folder is a unity build: each subsystem's sources compile as one file (CMakeLists.txt).
# build/windows is the configuration that ships: scripts/release.sh strips and signs its
# nurvo_agent.exe, so the suites under Wine test the very program that is released.
# The two Linux folders share their compiler options, so a compiler cache (ccache, used when
# installed) serves one from the other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
shift || true
targets=("$@")
jobs=$(nproc)

# Line tables are all the debug information a backtrace needs. -O1: the Linux program is for
# trying the agent and for the tests that drive it, and -O1 compiles in two thirds of the time
# of -O2; the benchmarks build their own -O2 program (bench/).
linux_options=(-G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

build() {
    local folder=$1
    shift
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$folder" -j "$jobs" --target "${targets[@]}"
    else
        cmake --build "$folder" -j "$jobs"
    fi
}

case "$what" in
    program|linux|windows|all) ;;
    *) echo "usage: scripts/build.sh [linux|windows|all|program] [target...]" >&2; exit 2 ;;
esac

if [ "$what" = program ]; then
    [ ${#targets[@]} -gt 0 ] || targets=(nurvo_agent)
    # A folder of its own: its options differ from build/linux, and sharing one folder would
    # make each build reconfigure and rebuild the other's.
    cmake -S "$root" -B "$root/build/linux-program" "${linux_options[@]}" \
        -DNURVO_BUILD_TESTS=OFF >/dev/null
    build "$root/build/linux-program"
    exit 0
fi

if [ "$what" = windows ] || [ "$what" = all ]; then
    # MinSizeRel with Asio's and Beast's code inline where it is used: the smaller program.
    cmake -S "$root" -B "$root/build/windows" -G Ninja -DCMAKE_UNITY_BUILD=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DNURVO_COMPILE_ASIO_BEAST_ONCE=OFF >/dev/null
    build "$root/build/windows"
fi
if [ "$what" = linux ] || [ "$what" = all ]; then
    win_agent=""
    [ -f "$root/build/windows/bin/nurvo_agent.exe" ] && win_agent="$root/build/windows/bin/nurvo_agent.exe"
    cmake -S "$root" -B "$root/build/linux" "${linux_options[@]}" \
        -DNURVO_WINDOWS_AGENT="$win_agent" >/dev/null
    build "$root/build/linux"
fi
