#!/usr/bin/env bash
# Load and fault figures for the Linux program (prints figures; not a test, not in CI):
# 1,000 bookings at once, 2,000 idle connections, 500 slow clients, a silent Gemini (the other
# routes and the delayed end after an optimize while more diagnoses wait than there are
# threads for them), 600 diagnoses at once against that Gemini and then a PC check, a 30 MB
# diagnosis body beside 404s on other connections (memory before, at the peak and after), a
# silent Firestore, the request log on a full and on a read-only disk. Run as root for the two disk
# scenarios: it mounts a small tmpfs and a read-only bind mount of its own and removes them.
# Usage: bench/run_load_and_faults.sh
#            [--only bookings|idle|slow|gemini|flood|large-body|firestore|disk]
# NURVO_AGENT_EXE overrides the program measured (default: the one built here).
# BUILD_DIR overrides the build folder (default build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNURVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target nurvo_agent bench_load_and_faults

args=()
mounts=()
folders=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
    for f in "${folders[@]}"; do rm -rf "$f"; done
}
trap cleanup EXIT
if [ "$(id -u)" = 0 ]; then
    full=$(mktemp -d /tmp/nurvo_full_disk.XXXXXX)
    folders+=("$full")
    if mount -t tmpfs -o size=256k tmpfs "$full"; then
        mounts+=("$full")
        args+=(--full-disk "$full")
    fi
    source_folder=$(mktemp -d /tmp/nurvo_read_only_source.XXXXXX)
    read_only=$(mktemp -d /tmp/nurvo_read_only.XXXXXX)
    folders+=("$source_folder" "$read_only")
    printf '{"interval_seconds": 10}' >"$source_folder/nurvo_care_config.json"
    if mount --bind "$source_folder" "$read_only"; then
        mounts+=("$read_only")
        mount -o remount,ro,bind "$read_only" && args+=(--read-only "$read_only")
    fi
fi

# Port 8000 must be free; a network namespace of its own guarantees it where allowed.
run=("$build/bench/bench_load_and_faults" "${args[@]}" "$@")
export NURVO_AGENT_EXE="${NURVO_AGENT_EXE:-$build/bin/nurvo_agent}"
echo "[load] $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr)"
if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}"
else
    "${run[@]}"
fi
