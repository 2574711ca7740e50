#!/bin/sh
# Check step: every signature the page logged verifies with OpenSSL outside the browser.
# usage: verify_signatures.sh SANDBOX      (NPQ_SOURCE_DIR: the sources)
set -eu
sandbox=$1
printf '%s' "$(sed -n 's/^SIGNED-TEXT //p' "$sandbox/stdout" | head -n 1)" >"$sandbox/signed.txt"
if [ ! -s "$sandbox/signed.txt" ]; then
    echo "FAIL the page logged no SIGNED-TEXT line"
    exit 1
fi
sh "$NPQ_SOURCE_DIR/scripts/verify-signatures.sh" "$sandbox/stdout" "$sandbox/signed.txt"
