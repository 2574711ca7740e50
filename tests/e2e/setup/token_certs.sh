#!/bin/sh
# Setup step of the token pages: the sample certificates as for the certificate pages, and a SoftHSM
# token in the sandbox holding the second RSA user's key and certificate, whose certificate
# `npq-cert token sync` copies into "MY" as a desktop does when a card is inserted. The browser
# reaches the token through SOFTHSM2_CONF, added to its environment.
#
# usage: token_certs.sh SANDBOX   (NPQ_CERT, NPQ_SOURCE_DIR as for sample_certs.sh; NPQ_TEST_TOKEN:
#                                  the npq-test-token tool; NPQ_TOKEN_PIN: the user PIN)
set -eu
sandbox=$1
sh "$(dirname "$0")/sample_certs.sh" "$sandbox"
certs=$sandbox/certs
config=$("$NPQ_TEST_TOKEN" "$sandbox/softhsm" "测试银行 Token" "$NPQ_TOKEN_PIN" \
    "$certs/rsa-token.key" "$certs/rsa-token.crt")
export SOFTHSM2_CONF="$config"
printf 'SOFTHSM2_CONF=%s\n' "$config" >"$sandbox/environment"
synced=$("$NPQ_CERT" token sync)
case $synced in
    "added "*pkcs11:*) ;;
    *) echo "FAIL token sync did not copy the token certificate: $synced"; exit 1 ;;
esac
printf "pageData.tokenFolder = '%s';\n" "$sandbox/softhsm" >>"$sandbox/page-data.js"
