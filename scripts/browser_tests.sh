#!/usr/bin/env bash
# The technician's page in headless Chromium against the built agent, plus the page's own unit
# tests: against the Linux program, then, when it has been built, against nurvo_agent.exe under
# Wine (skipped with NURVO_BROWSER_TESTS_WINE=0). Screenshots go to artifacts/ (artifacts/wine/ for
# the Windows program). Exits non-zero on any failure.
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
linux_agent=$root/build/linux/bin/nurvo_agent
windows_agent=$root/build/windows/bin/nurvo_agent.exe
if [ ! -f "$linux_agent" ]; then
    echo "[browser tests] no agent program at $linux_agent: build it first" >&2
    exit 1
fi

cd "$root/web"
# scripts/test.sh installs the npm packages before its network namespace, which has no way out.
if [ "${NURVO_NPM_READY:-0}" != 1 ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
# The end-to-end suites take the same lock on the agent's port for their whole run.
port_lock=/tmp/nurvo_agent_port_8000.lock
status=0
echo "[browser tests] against $linux_agent"
NURVO_AGENT_EXE=$linux_agent NURVO_ARTIFACTS_DIR=$root/artifacts \
    flock "$port_lock" node --test --test-concurrency=1 tests/ || status=1
if [ "${NURVO_BROWSER_TESTS_WINE:-1}" != 0 ] && [ -f "$windows_agent" ] && command -v wine >/dev/null; then
    echo "[browser tests] against $windows_agent under Wine"
    NURVO_AGENT_EXE=$windows_agent NURVO_AGENT_UNDER_WINE=1 NURVO_ARTIFACTS_DIR=$root/artifacts/wine \
        WINEDEBUG=${WINEDEBUG:--all} flock "$port_lock" node --test --test-concurrency=1 tests/browser/ || status=1
fi
exit $status
