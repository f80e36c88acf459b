#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (osslsigncode, SHA-256) when the
# operator gives a code-signing certificate; otherwise says plainly that it stays unsigned.
#   NURVO_SIGN_PKCS12          the certificate and its private key, a PKCS#12 (.p12/.pfx) file
#   NURVO_SIGN_PASSWORD_FILE   a file holding the PKCS#12 password, or
#   NURVO_SIGN_PASSWORD        the password itself (written to a private temporary file)
#   NURVO_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server: required for a release, since a
#                              signature without a time-stamp stops being valid when the
#                              certificate expires, and every customer's copy with it
# A signature without a time-stamp is made only for a test build, and only when told so with
# --test-build-without-timestamp.
# The password never stands on a command line, where process lists and logs would show it.
# Usage: sign_release.sh [--test-build-without-timestamp] EXE
set -euo pipefail
test_build=0
if [ "${1:-}" = --test-build-without-timestamp ]; then
    test_build=1
    shift
fi
exe=$1
if [ -z "${NURVO_SIGN_PKCS12:-}" ]; then
    echo "[release] $exe is NOT SIGNED: no code-signing certificate given (NURVO_SIGN_PKCS12)."
    echo "[release] Windows SmartScreen stops an unsigned program downloaded from a web page on"
    echo "[release] every customer's PC (\"Windows protected your PC\", unknown publisher); only"
    echo "[release] \"More info\" > \"Run anyway\" starts it. Sign it before it is published."
    exit 0
fi
if [ -z "${NURVO_SIGN_TIMESTAMP_URL:-}" ] && [ $test_build = 0 ]; then
    echo "[release] refusing to sign $exe without a time-stamp: set NURVO_SIGN_TIMESTAMP_URL to an" >&2
    echo "[release] RFC 3161 time-stamp server (your certificate authority names one), or the" >&2
    echo "[release] signature, and every copy of this release, stops being valid when the" >&2
    echo "[release] certificate expires. (--test-build-without-timestamp: a test build only.)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password_file=${NURVO_SIGN_PASSWORD_FILE:-}
if [ -z "$password_file" ]; then
    if [ -z "${NURVO_SIGN_PASSWORD+set}" ]; then
        echo "[release] NURVO_SIGN_PKCS12 is set but neither NURVO_SIGN_PASSWORD_FILE nor NURVO_SIGN_PASSWORD" >&2
        exit 1
    fi
    password_file="$work/password"
    (umask 077 && printf '%s' "$NURVO_SIGN_PASSWORD" >"$password_file")
fi
timestamp=()
if [ -n "${NURVO_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$NURVO_SIGN_TIMESTAMP_URL")
fi
osslsigncode sign -pkcs12 "$NURVO_SIGN_PKCS12" -readpass "$password_file" -h sha256 \
    -n "Nurvo AI PC Care console agent" "${timestamp[@]}" \
    -in "$exe" -out "$work/signed.exe" >/dev/null
mv "$work/signed.exe" "$exe"
if [ -n "${NURVO_SIGN_TIMESTAMP_URL:-}" ]; then
    echo "[release] $exe signed with the certificate in $NURVO_SIGN_PKCS12, time-stamped by $NURVO_SIGN_TIMESTAMP_URL"
else
    echo "[release] $exe signed with the certificate in $NURVO_SIGN_PKCS12 WITHOUT a time-stamp (test build only)"
fi
