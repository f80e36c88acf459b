#!/usr/bin/env bash
# Checks an installation settings file before it ships: says, line by line, what the agent
# would make of it at start-up (never a key's value), through start-up's own code.
# Usage: scripts/check_settings.sh <nurvo_agent_settings.json>
# Exit status: 0 ready; 1 start-up would stop on the file; 2 the agent would start, but a
# setting is missing, doubtful or unknown; 3 wrong usage, or the checker could not be built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ]; then
    echo "usage: scripts/check_settings.sh <nurvo_agent_settings.json>" >&2
    exit 3
fi
file=$(realpath -m -- "$1")
# Only the check's own lines on success; everything when the checker cannot be built.
if ! log=$({ "$root/scripts/setup.sh" build && "$root/scripts/build.sh" program nurvo_settings_check; } 2>&1); then
    echo "$log" >&2
    exit 3
fi
exec "$root/build/linux-program/bin/nurvo_settings_check" "$file"
