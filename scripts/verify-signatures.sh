#!/bin/sh
# Verifies PKCS#7 signatures that a page logged, with OpenSSL alone, and prints one
# "verified LABEL" line per signature (or "FAIL LABEL: why").
#
# usage: scripts/verify-signatures.sh CONSOLE_LOG TEXT_FILE
#   CONSOLE_LOG  lines "SIG LABEL rsa|sm2 attached|detached SIGNATURE_BASE64 CERTIFICATE_BASE64"
#                (other lines are ignored)
#   TEXT_FILE    the signed bytes (the UTF-8 text)
# RSA: openssl cms -verify over the DER SignedData (-content for detached ones), the signer's
# certificate taken from the SignedData and not checked against a trust chain. SM2: the signature
# value (the last OCTET STRING of the SignedData) checked with OpenSSL's SM2 verifier, SM3 and the
# identifier 1234567812345678, against the certificate's public key; an attached one must also
# carry the text. Exit status 0 when every signature verified and there was at least one.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 CONSOLE_LOG TEXT_FILE" >&2
    exit 2
fi
log=$1 text=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/npq-verify.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

count=0 failed=0
fail() {
    echo "FAIL $1: $2"
    failed=1
}

grep '^SIG ' "$log" | while read -r _ label alg form signature certificate; do
    printf '%s' "$signature" | base64 -d >"$work/sig.der" 2>/dev/null || { fail "$label" "signature is not Base64"; continue; }
    printf '%s' "$certificate" | base64 -d >"$work/cert.der" 2>/dev/null || { fail "$label" "certificate is not Base64"; continue; }
    case $alg in
        rsa)
            set -- -verify -binary -noverify -inform DER -in "$work/sig.der" -out "$work/content"
            [ "$form" = detached ] && set -- "$@" -content "$text"
            if ! openssl cms "$@" >"$work/err" 2>&1; then
                fail "$label" "openssl cms -verify: $(tr '\n' ' ' <"$work/err")"
                continue
            fi
            cmp -s "$work/content" "$text" || { fail "$label" "signed content differs from the text"; continue; }
            ;;
        sm2)
            hex=$(openssl asn1parse -inform DER -in "$work/sig.der" | grep 'OCTET STRING' | tail -n 1 |
                  sed -n 's/.*\[HEX DUMP\]://p')
            [ -n "$hex" ] || { fail "$label" "no signature value in the SignedData"; continue; }
            printf '%s' "$hex" | xxd -r -p >"$work/value"
            openssl x509 -inform DER -in "$work/cert.der" -pubkey -noout >"$work/pub.pem" 2>"$work/err" ||
                { fail "$label" "certificate unreadable"; continue; }
            if ! openssl pkeyutl -verify -pubin -inkey "$work/pub.pem" -rawin -digest sm3 \
                    -pkeyopt distid:1234567812345678 -in "$text" -sigfile "$work/value" >"$work/err" 2>&1; then
                fail "$label" "SM2 verification: $(tr '\n' ' ' <"$work/err")"
                continue
            fi
            if [ "$form" = attached ]; then
                xxd -p "$text" | tr -d '\n' >"$work/text.hex"
                xxd -p "$work/sig.der" | tr -d '\n' | grep -q "$(cat "$work/text.hex")" ||
                    { fail "$label" "attached SignedData does not carry the text"; continue; }
            fi
            ;;
        *) fail "$label" "unknown algorithm $alg"; continue ;;
    esac
    echo "verified $label ($alg, $form)"
done >"$work/report"
cat "$work/report"
grep -q '^FAIL ' "$work/report" && exit 1
grep -q '^verified ' "$work/report" || { echo "FAIL no signature to verify"; exit 1; }
exit 0
