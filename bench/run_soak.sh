#!/usr/bin/env bash
# Soak of the telemetry loop: the Linux program against Google's Firestore emulator (with the
# project's rules, cloud/firestore.rules) with interval_seconds 0, for 10 minutes by default.
# Prints the cycles done, the posts that succeeded, and the agent's RSS, open descriptors and
# threads minute by minute; nothing of them may grow with the cycles. Not a test, not in CI.
# Needs root (a network namespace of its own, a listener on port 53 of 127.0.0.77), Java and
# the Debian package google-cloud-cli-firestore-emulator.
# Usage: bench/run_soak.sh [seconds]
# NURVO_AGENT_EXE overrides the program measured (default: the Linux program alone, built in
# build/linux-program by scripts/build.sh program).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}

if [ -z "${NURVO_AGENT_EXE:-}" ]; then
    "$root/scripts/build.sh" program
    NURVO_AGENT_EXE="$root/build/linux-program/bin/nurvo_agent"
fi
echo "[soak] $(date -u +%Y-%m-%dT%H:%MZ) on $(nproc) cores, $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg); program $NURVO_AGENT_EXE"
# Port 8000, port 53 and the emulator's port in a network namespace of their own.
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh \
    python3 "$root/bench/soak_firestore.py" --agent "$NURVO_AGENT_EXE" \
    --rules "$root/cloud/firestore.rules" --seconds "$seconds"
