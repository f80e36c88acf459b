#!/usr/bin/env bash
# Sets up, builds both targets and runs every test: the Windows build (the configuration that
# ships) under Wine, the technician's page in Chromium, then the Linux build under
# AddressSanitizer + UndefinedBehaviorSanitizer (every unit suite and the end-to-end suite),
# the fuzz targets and ThreadSanitizer.
# Everything after the package set-up runs in a network namespace of its own with only
# loopback up (scripts/isolated.sh): no other program on this machine meets port 8000 or any
# other port of the tests, and Wine's wineserver, which owns the Windows programs' sockets, is
# started inside it. Under CI=true a machine where no such namespace can be made fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${NURVO_NETNS:-}" ]; then
    # Packages and the page's npm packages come from the network: before isolation.
    "$root/scripts/setup.sh"
    exec "$root/scripts/isolated.sh" "$0" "$@"
fi
echo "[test] network namespace: $NURVO_NETNS"

status=0
step_start=0
begin() { step_start=$(date +%s); }
took() { echo "[test] $1 took $(( $(date +%s) - step_start )) s"; }

# The shipped Windows program with its suites, then of the Linux build only what the Wine
# end-to-end run and the browser tests need: the agent and the end-to-end driver. The Linux
# unit suites and the Linux end-to-end suite run in the sanitizer build below.
begin
"$root/scripts/build.sh" windows
took "Windows build (MinSizeRel, as released) with its suites"
begin
"$root/scripts/build.sh" linux nurvo_agent e2e_tests
took "Linux program and end-to-end driver build"

# The sanitizer builds (clang with AddressSanitizer + UndefinedBehaviorSanitizer and the fuzz
# targets, then ThreadSanitizer) compile at the lowest priority while the Wine suites and then the
# AddressSanitizer suites run, on the processor time those leave unused; the suites keep
# precedence on both cores. The ThreadSanitizer build starts once the other is built, and only
# its own run waits for it.
sanitizer_builds_start=$(date +%s)
address_built="$root/build/address_sanitizer_built"
rm -f "$address_built"
(
    if nice -n 19 "$root/scripts/sanitize.sh" address build >"$root/build/address_build.log" 2>&1
    then echo 0; else echo 1; fi >"$address_built.part"
    mv "$address_built.part" "$address_built"
) &
address_build=$!
(
    # Also stops waiting when that build is gone without a word (an interrupted run).
    while [ ! -f "$address_built" ] && kill -0 "$address_build" 2>/dev/null; do sleep 1; done
    [ -f "$address_built" ] || exit 1
    nice -n 19 "$root/scripts/sanitize.sh" thread build
) >"$root/build/thread_build.log" 2>&1 &
thread_build=$!

# A fresh Wine prefix for this run, its wineserver started here, inside the namespace; Wine's
# own chatter stays quiet.
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
begin
wineserver -k 2>/dev/null || true   # a server of an earlier run may live in another namespace
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wineserver for the whole run, started here; the prefix's services start with it, their
# output going nowhere (a service started by a suite would hold that suite's output open).
wineserver -p 600
wineboot -i >/dev/null 2>&1 </dev/null || true
took "Wine prefix"

# The end-to-end suite against nurvo_agent.exe, then the Windows unit suites (both put
# stand-ins into the prefix's system folder, TEMP and APPDATA, so they take turns). Each build's
# run that trusts a test root comes last in its ctest (DEPENDS), and trusts a root made for that
# run alone.
begin
(cd "$root/build/linux" && ctest --output-on-failure -R '^e2e_windows') || status=1
took "end-to-end suite against nurvo_agent.exe under Wine, then its trusted-root run,"
begin
(cd "$root/build/windows" && ctest --output-on-failure -j 2) || status=1
took "Windows unit suites under Wine, the planting check, then the trusted-root run,"
begin
# After ctest: its end-to-end suites and the browser tests take turns on port 8000.
NURVO_NPM_READY=1 "$root/scripts/browser_tests.sh" || status=1
took "browser tests of the technician's page"
begin
# The release signing on the tested program, with a throwaway certificate.
"$root/tests/fixtures/sign_release_check.sh" "$root/build/windows/bin/nurvo_agent.exe" || status=1
took "signing, verifying and starting a signed nurvo_agent.exe"
wineserver -k || true

# The Linux build under the sanitizers, and a short run of every fuzz target.
begin
wait "$address_build" || true
cat "$root/build/address_build.log"
address_ok=$(cat "$address_built")
[ "$address_ok" = 0 ] || status=1
took "rest of the AddressSanitizer build (begun $(( step_start - sanitizer_builds_start )) s earlier, beside the Wine suites)"
if [ "$address_ok" = 0 ]; then
    begin
    "$root/scripts/sanitize.sh" address run || status=1
    took "every unit suite and the Linux end-to-end suite under AddressSanitizer + UndefinedBehaviorSanitizer"
    begin
    "$root/scripts/fuzz.sh" 10 || status=1
    took "fuzz smoke (10 s per target, two at a time)"
fi
begin
wait "$thread_build" || status=1
cat "$root/build/thread_build.log"
took "rest of the ThreadSanitizer build (beside the AddressSanitizer suites)"
begin
"$root/scripts/sanitize.sh" thread run || status=1
took "ThreadSanitizer concurrency tests"
exit $status
