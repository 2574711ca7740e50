#!/usr/bin/env bash
# npq-cert tried as a new user would: a fresh platform root, the shipped providers registered,
# the sample PKCS #12 and SM2 certificates imported, then every failure the tool reports.
#
# usage: npq_cert_test.sh NPQ_CERT PROVIDER_MODULE_DIR MAKE_SAMPLE_CERTS
set -euo pipefail

tool=$1
module_dir=$2
make_certs=$3

if [ "$(id -u)" -ne 0 ]; then
    echo "registering the shipped providers writes the machine hive and needs root; skipped"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/npq-cert-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export NPQ_PLATFORM_ROOT=$work/platform HOME=$work/home XDG_DATA_HOME=$work/data
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES
certs=$work/certs
password=test-pass-1
NPQ_SAMPLE_PFX_PASSWORD=$password "$make_certs" "$certs"

RSA="npQuarvex Software RSA Provider"
SM2="npQuarvex Software SM2 Provider"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_equal WHAT EXPECTED ACTUAL
expect_equal() {
    if [ "$2" != "$3" ]; then
        fail "$1: expected [$2], got [$3]"
    fi
}

# Runs the tool; its output lands in $work/out and $work/err, its status in $status.
npq() {
    status=0
    "$tool" "$@" >"$work/out" 2>"$work/err" || status=$?
}

# npq, and the run must succeed with nothing on stderr.
npq_ok() {
    npq "$@"
    if [ "$status" -ne 0 ] || [ -s "$work/err" ]; then
        fail "npq-cert $* exited $status: $(cat "$work/err")"
    fi
}

# The field NAME=... of a tab-separated line.
field() {
    printf '%s\n' "$1" | tr '\t' '\n' | sed -n "s/^$2=//p"
}

thumbprint_of() {
    openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'
}

# Everything a failed command must leave alone.
snapshot() {
    {
        "$tool" list MY
        "$tool" list MY --machine
        "$tool" containers "$RSA"
        "$tool" containers "$SM2"
    } 2>&1
}

# expect_failure EXIT_STATUS MESSAGE_PART ARGS...: one line on stderr naming the problem, the
# status, and no change to stores or containers.
expect_failure() {
    local expected_status=$1 message=$2
    shift 2
    snapshot >"$work/before"
    npq "$@"
    snapshot >"$work/after"
    if [ "$status" -ne "$expected_status" ]; then
        fail "npq-cert $*: exit $status, expected $expected_status"
    fi
    if [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -q '^npq-cert: ' "$work/err"; then
        fail "npq-cert $*: not one message line: $(cat "$work/err")"
    fi
    if ! grep -qF -- "$message" "$work/err"; then
        fail "npq-cert $*: message lacks [$message]: $(cat "$work/err")"
    fi
    if [ -s "$work/out" ]; then
        fail "npq-cert $*: wrote to stdout: $(cat "$work/out")"
    fi
    if ! cmp -s "$work/before" "$work/after"; then
        fail "npq-cert $* changed the state:"$'\n'"$(diff "$work/before" "$work/after")"
    fi
}

# ---- help and an empty platform ---------------------------------------------------------------
npq_ok --help
grep -q '^usage:' "$work/out" || fail "--help prints no usage"
npq_ok list
expect_equal "list of a new user" "" "$(cat "$work/out")"
npq providers
expect_equal "providers before registration" "0" "$status"
expect_equal "providers before registration" "" "$(cat "$work/out")"

npq_ok providers --register "$module_dir"
grep -qF "$RSA"$'\t'"type=1" "$work/out" || fail "RSA provider not listed: $(cat "$work/out")"
grep -qF "$SM2"$'\t'"type=1" "$work/out" || fail "SM2 provider not listed: $(cat "$work/out")"
npq_ok containers "$RSA"
expect_equal "containers of a new user" "" "$(cat "$work/out")"

# ---- the RSA certificate from PKCS #12 -------------------------------------------------------
npq_ok import-pfx "$certs/rsa-user.p12" --password "$password"
npq_ok list MY
expect_equal "MY after import-pfx" "1" "$(wc -l <"$work/out")"
line=$(cat "$work/out")
rsa_thumb=$(thumbprint_of "$certs/rsa-user.crt")
expect_equal "thumbprint" "$rsa_thumb" "$(printf '%s' "$line" | cut -f1)"
expect_equal "subject" "CN=李四, OU=Personal Banking, O=测试银行, C=CN" "$(field "$line" subject)"
expect_equal "issuer" "CN=测试银行 Sample CA, O=测试银行, C=CN" "$(field "$line" issuer)"
expect_equal "serial" "1001" "$(field "$line" serial)"
expect_equal "provider" "$RSA" "$(field "$line" provider)"
expect_equal "key spec" "exchange" "$(field "$line" keyspec)"
rsa_container=$(field "$line" container)
[ -n "$rsa_container" ] || fail "no container in [$line]"
not_before=$(openssl x509 -in "$certs/rsa-user.crt" -noout -startdate | sed 's/.*=//')
expected_from=$(date -u -d "$not_before" +%Y-%m-%dT%H:%M:%SZ)
case $(field "$line" valid) in
    "$expected_from"..*Z) ;;
    *) fail "validity [$(field "$line" valid)] does not start at $expected_from" ;;
esac

npq_ok containers "$RSA"
expect_equal "RSA containers" "1" "$(wc -l <"$work/out")"
line=$(cat "$work/out")
expect_equal "RSA container line" "$rsa_container"$'\t'"exchange"$'\t'"$rsa_thumb" "$(printf '%s' "$line" | cut -f1-3)"
expect_equal "RSA container subject" "CN=李四, OU=Personal Banking, O=测试银行, C=CN" "$(field "$line" subject)"

npq_ok export MY "$rsa_thumb"
openssl x509 -in "$work/out" -outform DER -out "$work/exported.der" 2>/dev/null || fail "export gives no PEM"
openssl x509 -in "$certs/rsa-user.crt" -outform DER -out "$work/original.der"
cmp -s "$work/exported.der" "$work/original.der" || fail "exported certificate differs"
# A thumbprint may be given in lower case with colons, as other tools print it.
npq_ok export my "$(printf '%s' "$rsa_thumb" | tr 'A-F' 'a-f' | sed 's/../&:/g; s/:$//')"

# ---- SM2 certificates into containers of the SM2 provider ---------------------------------------
npq_ok import-container --provider "$SM2" --container "张三-签名" --key-spec signature \
    --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt"
npq_ok import-container --provider "$SM2" --container sm2-demo --key-spec exchange \
    --key "$certs/sm2-user2.key" --cert "$certs/sm2-user2.crt"
# The other key of a container that already has one.
npq_ok import-container --provider "$SM2" --container sm2-demo --key-spec signature \
    --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt"

npq_ok containers "$SM2"
sm2_1=$(thumbprint_of "$certs/sm2-user1.crt")
sm2_2=$(thumbprint_of "$certs/sm2-user2.crt")
sort "$work/out" | cut -f1-3 >"$work/keys"
printf '%s\t%s\t%s\n' sm2-demo exchange "$sm2_2" sm2-demo signature "$sm2_1" "张三-签名" signature "$sm2_1" \
    | sort >"$work/expected-keys"
cmp -s "$work/keys" "$work/expected-keys" || fail "SM2 containers:"$'\n'"$(cat "$work/out")"
line=$(grep -F "张三-签名" "$work/out")
expect_equal "SM2 subject" "CN=张三, O=测试银行, C=CN" "$(field "$line" subject)"
expect_equal "SM2 issuer" "CN=张三, O=测试银行, C=CN" "$(field "$line" issuer)"
expect_equal "SM2 serial" "2001" "$(field "$line" serial)"
line=$(grep -F "$sm2_2" "$work/out")
expect_equal "second SM2 subject" "CN=王五, O=测试银行, C=CN" "$(field "$line" subject)"
# The high bit of 8A... needs a sign byte in DER; it is not part of the number as printed.
expect_equal "second SM2 serial" "8A3F2002" "$(field "$line" serial)"

# Certificates of containers are registered in no store.
npq_ok list MY
expect_equal "MY after the SM2 imports" "1" "$(wc -l <"$work/out")"

# ---- failures: a clear message, a non-zero exit, nothing changed --------------------------------
openssl pkcs12 -export -inkey "$certs/sm2-user1.key" -in "$certs/sm2-user1.crt" -passout pass:x \
    -out "$work/sm2.p12" 2>/dev/null
openssl pkcs12 -export -nokeys -in "$certs/rsa-user.crt" -passout pass:x -out "$work/nokey.p12" 2>/dev/null
printf 'no certificate here\n' >"$work/garbage.txt"
other_thumb=0123456789ABCDEF0123456789ABCDEF01234567

expect_failure 1 "wrong password" import-pfx "$certs/rsa-user.p12" --password wrong
expect_failure 1 "protected by a password" import-pfx "$certs/rsa-user.p12"
expect_failure 1 "not a PKCS #12 file" import-pfx "$certs/rsa-user.crt" --password "$password"
expect_failure 1 "cannot open the file" import-pfx "$work/missing.p12" --password "$password"
expect_failure 1 "no private key" import-pfx "$work/nokey.p12" --password x
expect_failure 1 "already in the current user's store MY" import-pfx "$certs/rsa-user.p12" --password "$password"
npq_ok delete MY "$rsa_thumb"
expect_failure 1 "cannot open the provider \"No Such Provider\"" \
    import-pfx "$certs/rsa-user.p12" --password "$password" --provider "No Such Provider"
expect_failure 1 "already exists" import-pfx "$certs/rsa-user.p12" --password "$password" --container "$rsa_container"
# An SM2 key is refused by the RSA provider; the container made for it goes again.
expect_failure 1 "refused the SM2 key" import-pfx "$work/sm2.p12" --password x
expect_failure 1 "does not belong to the certificate" import-container --provider "$SM2" --container new-one \
    --key-spec signature --key "$certs/sm2-user2.key" --cert "$certs/sm2-user1.crt"
expect_failure 1 "no certificate in the file" import-container --provider "$SM2" --container new-one \
    --key-spec signature --key "$certs/sm2-user1.key" --cert "$work/garbage.txt"
expect_failure 1 "no unencrypted private key" import-container --provider "$SM2" --container new-one \
    --key-spec signature --key "$certs/sm2-user1.crt" --cert "$certs/sm2-user1.crt"
expect_failure 1 "cannot open the provider \"No Such Provider\"" import-container --provider "No Such Provider" \
    --container new-one --key-spec signature --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt"
expect_failure 1 "already holds a signature key" import-container --provider "$SM2" --container sm2-demo \
    --key-spec signature --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt"
expect_failure 1 "refused the RSA key" import-container --provider "$SM2" --container new-one \
    --key-spec signature --key "$certs/rsa-user.key" --cert "$certs/rsa-user.crt"
expect_failure 1 "does not exist" list NOSUCH
expect_failure 1 "no certificate $other_thumb" delete ROOT "$other_thumb" --machine
expect_failure 1 "not a SHA-1 thumbprint" delete MY 12345
expect_failure 1 "no certificate $other_thumb" export CA "$other_thumb"
expect_failure 1 "cannot open the provider \"No Such Provider\"" containers "No Such Provider"
# A provider failure carries the system's text for its code.
grep -q '(0x8009[0-9A-F]\{4\})$' "$work/err" || fail "no code in: $(cat "$work/err")"
expect_failure 2 "import-container needs --key" import-container --provider "$SM2" --container x \
    --key-spec signature --cert "$certs/sm2-user1.crt"
expect_failure 2 "--key-spec is exchange or signature" import-pfx "$certs/rsa-user.p12" --key-spec both
expect_failure 2 "unknown command" frobnicate

# ---- the RSA certificate again, under the signature key --------------------------------------------
npq_ok import-pfx "$certs/rsa-user.p12" --password "$password" --container "李四的密钥" --key-spec signature
npq_ok list
line=$(cat "$work/out")
expect_equal "container given" "李四的密钥" "$(field "$line" container)"
expect_equal "key spec given" "signature" "$(field "$line" keyspec)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all npq-cert checks passed"
