#!/bin/sh
# Packs the unpacked extension as a .crx for Chromium's policy, signed with the private key whose
# public half is the manifest's "key" (so the id stays the one administrators know). The key is the
# release owner's and lives outside the repository; a different key is refused.
#
# usage: pack-crx.sh EXTENSION_DIR PRIVATE_KEY.pem OUT.crx [CHROMIUM]
set -eu
extension=$1 key=$2 out=$3 chromium=${4:-chromium}
public=$(openssl pkey -in "$key" -pubout -outform DER | base64 -w0)
if ! grep -q "\"key\": \"$public\"" "$extension/manifest.json"; then
    echo "pack-crx: $key is not the key of the extension's manifest" >&2
    exit 1
fi
stage=$(mktemp -d "${TMPDIR:-/tmp}/npq-crx.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -r "$extension" "$stage/extension"
# The signature carries the public key; the manifest's own copy is for unpacked loading only.
grep -v '^  "key": ' "$extension/manifest.json" >"$stage/extension/manifest.json"
sandbox=
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
"$chromium" $sandbox --headless --user-data-dir="$stage/profile" --pack-extension="$stage/extension" \
    --pack-extension-key="$key" >"$stage/log" 2>&1 || true
if [ ! -s "$stage/extension.crx" ]; then
    echo "pack-crx: $chromium made no .crx" >&2
    cat "$stage/log" >&2
    exit 1
fi
mv "$stage/extension.crx" "$out"
