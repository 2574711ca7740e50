#!/usr/bin/env bash
# npq-cert token list on a token that npq-test-token makes from the signing test key: the token, its
# slot and flags in words, and its one container with the certificate's subject; no PIN is asked.
#
# usage: token_list_test.sh NPQ_CERT NPQ_TEST_TOKEN KEY_FILE CERT_FILE
set -euo pipefail

tool=$1
make_token=$2
key=$3
cert=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/npq-token-list.XXXXXX")
trap 'rm -rf "$work"' EXIT
export NPQ_PLATFORM_ROOT=$work/platform
mkdir -p "$NPQ_PLATFORM_ROOT"
SOFTHSM2_CONF=$("$make_token" "$work/softhsm" "List Test" 123456 "$key" "$cert" 0a0b)
export SOFTHSM2_CONF

"$tool" token list </dev/null >"$work/out"
failures=0
expect_line() {
    if ! grep -qF -- "$1" "$work/out"; then
        echo "FAIL: no line with [$1] in:" >&2
        cat "$work/out" >&2
        failures=$((failures + 1))
    fi
}
expect_line 'token "List Test"'
expect_line "module: /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"
expect_line "[token-present removable-device]"
expect_line "manufacturer: SoftHSM project, model: SoftHSM v2, serial: "
expect_line "token flags: rng login-required user-pin-initialized token-initialized"
expect_line "container pkcs11:"
expect_line ";token=List%20Test;id=%0A%0B"
expect_line "subject: CN=Golden Signer, O=Golden Bank, C=CN"
if [ "$(grep -c '^  container ' "$work/out")" != 1 ]; then
    echo "FAIL: not exactly one container" >&2
    failures=$((failures + 1))
fi

# The token's folder gone: the token is no longer listed.
rm -rf "$work/softhsm/tokens"/*
"$tool" token list </dev/null >"$work/out"
if grep -q "List Test" "$work/out"; then
    echo "FAIL: a removed token is listed" >&2
    failures=$((failures + 1))
fi

# Unknown subcommands are usage errors.
status=0
"$tool" token frobnicate 2>/dev/null || status=$?
if [ "$status" != 2 ]; then
    echo "FAIL: token frobnicate exits $status, not 2" >&2
    failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "token list: all checks passed"
exit "$failures"
