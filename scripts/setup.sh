#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent; run as root.
# Usage: scripts/setup.sh [build|all]
#   build  what building the Linux program needs, and the certificate authorities it trusts
#          when it talks to the cloud; nothing more (scripts/run.sh, scripts/check_settings.sh)
#   all    (the default) also what the tests need: GoogleTest, the mingw-w64 cross-compiler,
#          Wine, clang for the sanitizers and fuzzing, Chromium and the page's npm packages
set -euo pipefail
mode=${1:-all}
case "$mode" in
    build|all) ;;
    *) echo "usage: scripts/setup.sh [build|all]" >&2; exit 2 ;;
esac

packages=(
    build-essential cmake ninja-build pkg-config
    libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev uuid-dev ca-certificates
)
if [ "$mode" = all ]; then packages+=(
    git python3
    libgtest-dev libgmock-dev googletest
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine
    clang libclang-rt-14-dev
    openssl osslsigncode util-linux iproute2
    chromium fonts-nanum
    default-jre-headless
); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "[setup] installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
else
    echo "[setup] all packages present"
fi

if [ "$mode" = build ]; then exit 0; fi

# Google's Cloud Firestore emulator, for the tests of the telemetry and of the security rules in
# cloud/. Its package comes from Google's Cloud SDK apt repository, not from Debian: installed
# here when a configured repository has it; otherwise those tests fail and name it.
emulator=google-cloud-cli-firestore-emulator
in_a_repository() { apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [^(]'; }
if ! dpkg-query -W -f='${Status}' "$emulator" 2>/dev/null | grep -q "install ok installed"; then
    in_a_repository "$emulator" || apt-get update -q || true
    if in_a_repository "$emulator"; then
        echo "[setup] installing: $emulator"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$emulator" ||
            echo "[setup] $emulator could not be installed: the Firestore tests will fail" >&2
    else
        echo "[setup] $emulator is in no configured apt repository (it is in Google's Cloud SDK" \
            "repository, https://packages.cloud.google.com/apt cloud-sdk main): the Firestore" \
            "tests will fail until it is installed" >&2
    fi
fi

# The technician's page and its browser tests: playwright-core drives Debian's Chromium above and
# downloads no browser of its own. Node.js 20 or later comes with the machine.
root=$(cd "$(dirname "$0")/.." && pwd)
if command -v npm >/dev/null 2>&1; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
else
    echo "[setup] npm not found: the browser tests will not run" >&2
fi
