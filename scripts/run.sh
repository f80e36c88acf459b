#!/usr/bin/env bash
# Sets up, builds the Linux program and starts it in the working directory "run/".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" linux
mkdir -p "$root/run"
cd "$root/run"
exec "$root/build/linux/bin/nurvo_agent"
