#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Idempotent; run as root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git python3
    libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev uuid-dev
    libgtest-dev libgmock-dev googletest
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine
    clang libclang-rt-14-dev
    openssl osslsigncode util-linux iproute2
    chromium fonts-nanum
)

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

# The technician's page and its browser tests: playwright-core drives Debian's Chromium above and
# downloads no browser of its own. Node.js 20 or later comes with the machine.
root=$(cd "$(dirname "$0")/.." && pwd)
if command -v npm >/dev/null 2>&1; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
else
    echo "[setup] npm not found: the browser tests will not run" >&2
fi
