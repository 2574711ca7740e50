#!/bin/sh
# Setup step of the certificate pages: registers the shipped providers in the sandbox's platform
# root, imports the sample RSA certificate (PKCS #12) into "MY" through the software RSA provider
# and the two sample SM2 certificates into containers of the software SM2 provider, and writes
# what the page should find, as openssl reads the certificates, to SANDBOX/page-data.js.
#
# usage: sample_certs.sh SANDBOX      (NPQ_CERT: the npq-cert tool; NPQ_SOURCE_DIR: the sources)
set -eu
sandbox=$1
certs=$sandbox/certs
password=e2e-sample
sm2_provider="npQuarvex Software SM2 Provider"

NPQ_SAMPLE_PFX_PASSWORD=$password sh "$NPQ_SOURCE_DIR/scripts/make-sample-certs.sh" "$certs"
"$NPQ_CERT" providers --register >/dev/null
"$NPQ_CERT" import-pfx "$certs/rsa-user.p12" --password "$password" >/dev/null
"$NPQ_CERT" import-container --provider "$sm2_provider" --container e2e-sm2-1 --key-spec signature \
    --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt" >/dev/null
"$NPQ_CERT" import-container --provider "$sm2_provider" --container e2e-sm2-2 --key-spec signature \
    --key "$certs/sm2-user2.key" --cert "$certs/sm2-user2.crt" >/dev/null

# A JavaScript string literal of a UTF-8 text without quotes or backslashes.
js() { printf "'%s'" "$1"; }
# The X.500 form of a name: last RDN first, ", " between RDNs.
dn() { openssl x509 -in "$1" -noout "-$2" -nameopt rfc2253,-esc_msb | sed "s/^$2=//; s/,/, /g"; }
cn() { dn "$1" subject | sed -n 's/^CN=\([^,]*\).*/\1/p'; }
# The serial as the page's SerialNumber gives it: whole bytes of the DER INTEGER, lower case.
serial_text() {
    hex=$(openssl x509 -in "$1" -noout -serial | sed 's/^serial=//' | tr 'A-F' 'a-f')
    [ $((${#hex} % 2)) -eq 1 ] && hex=0$hex
    case $hex in [89a-f]*) hex=00$hex ;; esac
    printf '%s' "$hex"
}
key_id() { openssl x509 -in "$1" -noout -ext subjectKeyIdentifier | tail -n 1 | tr -d ' :\n' | tr 'A-F' 'a-f'; }
# A validity date in the zone the page runs in (TZ of the test), "%Y-%m-%d %H:%M:%S".
local_date() {
    when=$(openssl x509 -in "$1" -noout "-$2" | sed 's/^[^=]*=//')
    date -d "$when" '+%Y-%m-%d %H:%M:%S'
}
der64() { openssl x509 -in "$1" -outform DER | base64 -w0; }

describe() {
    f=$1
    printf '{subjectDN: %s, subjectCN: %s, issuerDN: %s, serial: %s, viewerSerial: %s, keyID: %s, ' \
        "$(js "$(dn "$f" subject)")" "$(js "$(cn "$f")")" "$(js "$(dn "$f" issuer)")" "$(js "$(serial_text "$f")")" \
        "$(js "$(openssl x509 -in "$f" -noout -serial | sed 's/^serial=//')")" "$(js "$(key_id "$f")")"
    printf 'from: %s, to: %s, der: %s}' "$(js "$(local_date "$f" startdate)")" "$(js "$(local_date "$f" enddate)")" \
        "$(js "$(der64 "$f")")"
}

{
    printf 'var pageData = {\n'
    printf '  sm2Provider: %s,\n' "$(js "$sm2_provider")"
    printf '  rsa: %s,\n' "$(describe "$certs/rsa-user.crt")"
    printf '  token: %s,\n' "$(describe "$certs/rsa-token.crt")"
    printf '  sm2a: %s,\n' "$(describe "$certs/sm2-user1.crt")"
    printf '  sm2b: %s\n' "$(describe "$certs/sm2-user2.crt")"
    printf '};\n'
} >"$sandbox/page-data.js"
