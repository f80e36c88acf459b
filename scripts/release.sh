#!/usr/bin/env bash
# Builds the release nurvo_agent.exe (version resource 2.0, application manifest, stripped)
# into dist/ from build/windows, the build whose suites scripts/test.sh runs; signs it when a
# code-signing certificate is given (see scripts/sign_release.sh), and reports its size, the
# DLLs it loads and its manifest. NURVO_RELEASE_BENCHMARKS=0 skips the benchmarks that follow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
if [ -n "${NURVO_SETTINGS_FILE:-}" ]; then "$root/scripts/check_settings.sh" "$NURVO_SETTINGS_FILE"; fi
# The same build folder and configuration as the Windows suites of scripts/test.sh: what is
# released is what was tested.
build="$root/build/windows"
"$root/scripts/build.sh" windows nurvo_agent
mkdir -p "$root/dist"
x86_64-w64-mingw32-strip -o "$root/dist/nurvo_agent.exe" "$build/bin/nurvo_agent.exe"
"$root/scripts/sign_release.sh" "$root/dist/nurvo_agent.exe"
echo "[release] dist/nurvo_agent.exe: $(stat -c %s "$root/dist/nurvo_agent.exe") bytes"
echo "[release] DLLs loaded with the program (its import table; Windows' known libraries only):"
x86_64-w64-mingw32-objdump -p "$root/dist/nurvo_agent.exe" | awk '/DLL Name/ {print "    " $3}'
echo "[release] DLLs loaded at their first call, from the system folder:"
for def in "$build"/delay_load/*.def; do echo "    $(basename "$def" .def).dll"; done
echo "[release] application manifest:"
python3 "$root/scripts/print_manifest.py" "$root/dist/nurvo_agent.exe"
if [ "${NURVO_RELEASE_BENCHMARKS:-1}" != 0 ] && [ -x "$root/bench/run_benchmarks.sh" ]; then
    "$root/bench/run_benchmarks.sh"
fi
