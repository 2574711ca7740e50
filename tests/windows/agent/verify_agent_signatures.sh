#!/bin/sh
# Verifies with OpenSSL the signatures the Wine agent test wrote: one "SIG ..." line a file
# *.sig and the signed text in "text", all in FOLDER; exactly COUNT signatures are expected.
#
# usage: verify_agent_signatures.sh FOLDER COUNT VERIFY_SIGNATURES_SCRIPT
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 FOLDER COUNT VERIFY_SIGNATURES_SCRIPT" >&2
    exit 2
fi
folder=$1 count=$2 verify=$3
found=$(find "$folder" -name '*.sig' | wc -l)
if [ "$found" -ne "$count" ] || [ ! -s "$folder/text" ]; then
    echo "FAIL $found of $count signatures (and the text) in $folder"
    exit 1
fi
cat "$folder"/*.sig >"$folder/signatures.log"
exec "$verify" "$folder/signatures.log" "$folder/text"
