#!/usr/bin/env bash
# Installs what the build needs, builds the Linux program alone (no tests) in
# build/linux-program, says how to reach it from a browser, and starts it in the working
# directory "run/".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
"$root/scripts/build.sh" program nurvo_agent

program="$root/build/linux-program/bin/nurvo_agent"
settings="$(dirname "$program")/nurvo_agent_settings.json"
page_origin="http://127.0.0.1:8080"
# A first run gets a settings file that lists the technician's page and nothing else: keys are
# never made up, so the agent names them as missing and the features that need them fail
# clearly. An existing file is never touched.
if [ ! -e "$settings" ]; then
    printf '{\n    "allowed_origins": ["%s"]\n}\n' "$page_origin" >"$settings"
    echo "[run] wrote a starter settings file (no keys, only the page's origin): $settings"
fi

cat <<NOTE
[run] The agent's settings file: $settings
[run]   it lies beside the program; keys, origins and endpoints: README.md, "Installation settings"
[run]   check it with: scripts/check_settings.sh $settings
[run] To click through every route from a browser:
[run]   1. in a second terminal, in $root: node web/serve.js 8080   (serves the technician's page)
[run]   2. "allowed_origins" in the settings file must list exactly $page_origin
[run]      (restart the agent after editing the file)
[run]   3. open $page_origin/ in the browser
[run] The clean-up (optimize) ends the agent 3 s after it answers; so do 600 idle seconds.
NOTE
if ! command -v node >/dev/null; then
    echo "[run] serving the page needs Node.js, which is not installed: apt-get install nodejs"
fi
if [ -n "${TEMP:-}" ]; then
    echo "[run] TEMP is set: the clean-up deletes the files under $TEMP"
fi
mkdir -p "$root/run"
cd "$root/run"
echo "[run] starting $program in $root/run"
exec "$program"
