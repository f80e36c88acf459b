#!/usr/bin/env bash
# Sets up, builds both targets and runs every test: natively, then the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

start=$(date +%s)
"$root/scripts/build.sh" windows
"$root/scripts/build.sh" linux
echo "[test] build took $(( $(date +%s) - start )) s"

# A fresh Wine prefix for this run; Wine's own chatter stays quiet.
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
wineserver -p 600 || true   # keep one wineserver for the whole run

status=0
start=$(date +%s)
# Each build's run that trusts a test root comes last in its ctest (DEPENDS), and trusts a
# root made for that run alone.
(cd "$root/build/linux" && ctest --output-on-failure -j 2) || status=1
echo "[test] Linux suites (and end-to-end under Wine) took $(( $(date +%s) - start )) s"
start=$(date +%s)
# After ctest: its end-to-end suites and the browser tests take turns on port 8000.
"$root/scripts/browser_tests.sh" || status=1
echo "[test] browser tests of the technician's page took $(( $(date +%s) - start )) s"
start=$(date +%s)
(cd "$root/build/windows" && ctest --output-on-failure -j 2) || status=1
echo "[test] Windows unit suites under Wine took $(( $(date +%s) - start )) s"
start=$(date +%s)
# The release signing on the test build's program, with a throwaway certificate.
"$root/tests/fixtures/sign_release_check.sh" "$root/build/windows/bin/nurvo_agent.exe" || status=1
echo "[test] signing, verifying and starting a signed nurvo_agent.exe took $(( $(date +%s) - start )) s"
wineserver -k || true

# The Linux build again under the sanitizers, and a short run of every fuzz target.
start=$(date +%s)
"$root/scripts/sanitize.sh" address || status=1
echo "[test] AddressSanitizer + UndefinedBehaviorSanitizer build and suites took $(( $(date +%s) - start )) s"
start=$(date +%s)
"$root/scripts/fuzz.sh" 10 || status=1
echo "[test] fuzz smoke (10 s per target) took $(( $(date +%s) - start )) s"
start=$(date +%s)
"$root/scripts/sanitize.sh" thread || status=1
echo "[test] ThreadSanitizer build and concurrency tests took $(( $(date +%s) - start )) s"
exit $status
