#!/bin/sh
# Runs a command in a network namespace of its own in which only loopback is up, so that
# 127.0.0.1:8000 and every other port the tests use belong to this run alone: an agent started
# by scripts/run.sh, another checkout's tests or any other listener on this machine never meets
# them. Wine's wineserver owns the sockets of every Windows program, so a Wine prefix used in
# the command must have its wineserver started inside it (scripts/test.sh does).
# Where no such namespace can be made (no CAP_SYS_ADMIN, no unshare or ip), the command runs in
# the machine's shared namespace after a warning; under CI=true that fails the run instead.
# NURVO_NETNS tells the command which it got: "own" or "shared".
# Usage: scripts/isolated.sh COMMAND [ARGUMENT...]
set -u
if [ "${NURVO_NETNS:-}" = own ]; then
    exec "$@"
fi
why=""
if ! command -v unshare >/dev/null 2>&1; then
    why="unshare (util-linux) is not installed"
elif ! command -v ip >/dev/null 2>&1; then
    why="ip (iproute2) is not installed"
elif ! unshare -n true 2>/dev/null; then
    why="unshare -n is refused here (it needs CAP_SYS_ADMIN, e.g. root outside a restricted container)"
fi
if [ -z "$why" ]; then
    exec unshare -n sh -c 'ip link set lo up && NURVO_NETNS=own exec "$@"' sh "$@"
fi
if [ "${CI:-}" = true ]; then
    echo "[isolated] FAILED: no network namespace of its own for the tests: $why" >&2
    exit 1
fi
echo "[isolated] warning: $why; the tests share this machine's ports (127.0.0.1:8000 among them)" >&2
NURVO_NETNS=shared exec "$@"
