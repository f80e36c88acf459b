#!/usr/bin/env bash
# Builds the Linux program (build/linux) and the Windows program (build/windows), each with
# its tests; or, with "program", the Linux program alone without any test (build/linux-program).
# Usage: scripts/build.sh [linux|windows|all]
#        scripts/build.sh program [target...]   (default target: nurvo_agent)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
jobs=$(nproc)

if [ "$what" = program ]; then
    shift
    targets=("$@")
    [ ${#targets[@]} -gt 0 ] || targets=(nurvo_agent)
    # A folder of its own: its options differ from build/linux, and sharing one folder would
    # make each build reconfigure and rebuild the other's.
    cmake -S "$root" -B "$root/build/linux-program" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DNURVO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$root/build/linux-program" -j "$jobs" --target "${targets[@]}"
    exit 0
fi

if [ "$what" = windows ] || [ "$what" = all ]; then
    cmake -S "$root" -B "$root/build/windows" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/windows" -j "$jobs"
fi
if [ "$what" = linux ] || [ "$what" = all ]; then
    win_agent=""
    [ -f "$root/build/windows/bin/nurvo_agent.exe" ] && win_agent="$root/build/windows/bin/nurvo_agent.exe"
    # Line tables are all the debug information a backtrace needs, at a fraction of the
    # compile time of full debug information.
    cmake -S "$root" -B "$root/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DNURVO_WINDOWS_AGENT="$win_agent" >/dev/null
    cmake --build "$root/build/linux" -j "$jobs"
fi
