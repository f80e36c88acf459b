#!/usr/bin/env bash
# The technician's page in headless Chromium against the built agent (the Linux program by
# default; NURVO_AGENT_EXE=path/to/nurvo_agent.exe NURVO_AGENT_UNDER_WINE=1 for the Windows one),
# plus the page's own unit tests. Screenshots go to artifacts/. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
    echo "[browser tests] Node.js 20 or later is needed (found: $(node --version 2>/dev/null || echo none))" >&2
    exit 1
fi
if [ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium}" ]; then
    echo "[browser tests] Chromium is missing: run scripts/setup.sh" >&2
    exit 1
fi
export NURVO_AGENT_EXE=${NURVO_AGENT_EXE:-$root/build/linux/bin/nurvo_agent}
if [ ! -f "$NURVO_AGENT_EXE" ]; then
    echo "[browser tests] no agent program at $NURVO_AGENT_EXE: build it first" >&2
    exit 1
fi

cd "$root/web"
npm ci --no-audit --no-fund --loglevel=error
mkdir -p "$root/artifacts"
node --test --test-concurrency=1 tests/
