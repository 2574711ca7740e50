#!/bin/sh
# Makes the sample certificates of the demo and the tool tests with the openssl command:
#   sample-ca.crt, sample-ca.key   a small RSA certification authority
#   rsa-user.crt, rsa-user.key     an RSA user certificate issued by it (digitalSignature,
#   rsa-user.p12                   nonRepudiation, subject key identifier), and both as PKCS #12
#                                  with the CA certificate, protected by $NPQ_SAMPLE_PFX_PASSWORD
#                                  (default "sample-1234")
#   rsa-token.crt, rsa-token.key   a second RSA user of the same authority, for a hardware token
#                                  (CN=赵六, OU=Token Banking)
#   sm2-user1.crt, sm2-user1.key   a self-signed SM2 certificate (SM3 signature, digitalSignature)
#                                  for CN=张三, O=测试银行, C=CN
#   sm2-user2.crt, sm2-user2.key   a second one, for CN=王五, O=测试银行, C=CN
# Serial numbers are fixed; dates run from now for a year (ten for the CA). Quiet unless a step
# fails.
#
# usage: scripts/make-sample-certs.sh OUTDIR
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
password=${NPQ_SAMPLE_PFX_PASSWORD:-sample-1234}
mkdir -p "$out"

# Runs a command and shows its output only when it fails.
run() {
    if ! log=$("$@" 2>&1); then
        printf '%s\n' "$log" >&2
        echo "$0: failed: $*" >&2
        exit 1
    fi
}

config=$out/.sample-certs.cnf
trap 'rm -f "$config" "$out/rsa-user.csr" "$out/rsa-token.csr"' EXIT
cat >"$config" <<'CNF'
[req]
distinguished_name = dn
string_mask = utf8only

[dn]

[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[rsa_user]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[sm2_user]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
CNF

# The certification authority and the RSA user.
run openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/sample-ca.key" -out "$out/sample-ca.crt" \
    -config "$config" -extensions ca -utf8 -subj "/C=CN/O=测试银行/CN=测试银行 Sample CA" \
    -set_serial 0x01 -days 3650 -sha256
run openssl req -new -newkey rsa:2048 -nodes -keyout "$out/rsa-user.key" -out "$out/rsa-user.csr" \
    -config "$config" -utf8 -subj "/C=CN/O=测试银行/OU=Personal Banking/CN=李四"
run openssl x509 -req -in "$out/rsa-user.csr" -CA "$out/sample-ca.crt" -CAkey "$out/sample-ca.key" \
    -set_serial 0x1001 -days 365 -sha256 -extfile "$config" -extensions rsa_user -out "$out/rsa-user.crt"
run openssl req -new -newkey rsa:2048 -nodes -keyout "$out/rsa-token.key" -out "$out/rsa-token.csr" \
    -config "$config" -utf8 -subj "/C=CN/O=测试银行/OU=Token Banking/CN=赵六"
run openssl x509 -req -in "$out/rsa-token.csr" -CA "$out/sample-ca.crt" -CAkey "$out/sample-ca.key" \
    -set_serial 0x1002 -days 365 -sha256 -extfile "$config" -extensions rsa_user -out "$out/rsa-token.crt"
run openssl pkcs12 -export -inkey "$out/rsa-user.key" -in "$out/rsa-user.crt" -certfile "$out/sample-ca.crt" \
    -name "李四" -passout "pass:$password" -out "$out/rsa-user.p12"

# Self-signed SM2 certificates. The signer's identity is the default one, which OpenSSL 3.0 takes
# with -sigopt distid; an OpenSSL without that option signs with its own default, the same value.
sm2_cert() {
    name=$1 subject=$2 serial=$3
    run openssl genpkey -algorithm SM2 -out "$out/$name.key"
    if ! openssl req -x509 -sm3 -sigopt distid:1234567812345678 -key "$out/$name.key" -out "$out/$name.crt" \
        -config "$config" -extensions sm2_user -utf8 -subj "$subject" -set_serial "$serial" -days 365 \
        >/dev/null 2>&1; then
        run openssl req -x509 -sm3 -key "$out/$name.key" -out "$out/$name.crt" \
            -config "$config" -extensions sm2_user -utf8 -subj "$subject" -set_serial "$serial" -days 365
    fi
}
sm2_cert sm2-user1 "/C=CN/O=测试银行/CN=张三" 0x2001
sm2_cert sm2-user2 "/C=CN/O=测试银行/CN=王五" 0x8A3F2002
chmod 600 "$out"/*.key "$out/rsa-user.p12"
