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

# The technician's page and its browser tests: playwright-core drives Debian's Chromium above and
# downloads no browser of its own. Node.js 20 or later comes with the machine.
root=$(cd "$(dirname "$0")/.." && pwd)
if command -v npm >/dev/null 2>&1; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
else
    echo "[setup] npm not found: the browser tests will not run" >&2
fi
