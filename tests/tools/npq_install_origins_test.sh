#!/usr/bin/env bash
# npq-install's origin commands in a fresh platform root: the canonical entries it writes, what
# it lists, the deployment's entries taken away and given back, bad origins, and a user who may
# not write the machine hive.
#
# usage: npq_install_origins_test.sh NPQ_INSTALL
set -uo pipefail

tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/npq-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
export NPQ_PLATFORM_ROOT=$work/platform LANG=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect STATUS COMMAND...: runs npq-install, keeps its output in $out
expect() {
    local want=$1
    shift
    out=$("$tool" "$@" 2>&1)
    local got=$?
    [ "$got" -eq "$want" ] || fail "npq-install $*: exit $got, expected $want: $out"
}
listed() { "$tool" --list-origins 2>&1; }

expect 0 --allow-origin 'HTTPS://*.Bank.Example:08443'
[ "$out" = "allowed: https://*.bank.example:8443" ] || fail "canonical form: $out"
listed | grep -qx $'https://\\*.bank.example:8443\tmachine' || fail "added entry not listed: $(listed)"

expect 0 --deny-origin 'https://*.bank.example:8443'
listed | grep -q 'bank.example' && fail "denied entry still listed: $(listed)"
expect 1 --deny-origin 'https://*.bank.example:8443'
[[ "$out" == *"not in the list"* ]] || fail "second deny: $out"

# A deployment entry, if this build has one, is taken away on this machine and given back.
first=$(listed | awk -F'\t' '$2 == "deployment" { print $1; exit }')
if [ -n "$first" ]; then
    expect 0 --deny-origin "$first"
    listed | grep -qxF "$first"$'\t'"deployment, denied on this machine" || fail "denial not listed: $(listed)"
    expect 0 --allow-origin "$first"
    listed | grep -qxF "$first"$'\t'"deployment" || fail "denial not lifted: $(listed)"
fi

for bad in 'https://bank.example/' 'bank.example' 'https://user@bank.example' 'ftp://bank.example' \
    'https://bank.example:0' 'https://*.*.bank.example' ''; do
    expect 2 --allow-origin "$bad"
    [[ "$out" == *"not an origin"* ]] || fail "bad origin [$bad]: $out"
done
expect 2 --allow-origin 'https://*.com'
[[ "$out" == *"not an origin: https://*.com: "*"two labels"* ]] || fail "wildcard over a TLD: $out"
expect 0 --allow-origin 'https://_sign.bank.example'
[ "$out" = "allowed: https://_sign.bank.example" ] || fail "host with _: $out"
expect 2 --allow-origin
expect 2 --list-origins extra
expect 2 --frobnicate
expect 0 --help

# A damaged machine hive: no entry applies, and the list says so and names the file.
cp "$NPQ_PLATFORM_ROOT/machine.db" "$work/good.db"
printf 'not a hive %.0s' $(seq 1 200) >"$NPQ_PLATFORM_ROOT/machine.db"
expect 1 --list-origins
[[ "$out" == *"every page is refused while $NPQ_PLATFORM_ROOT/machine.db cannot be read"* ]] ||
    fail "damaged hive: $out"
[[ "$out" == *$'\tdeployment'* ]] && fail "entries listed as applying while the hive is damaged: $out"
mv "$work/good.db" "$NPQ_PLATFORM_ROOT/machine.db"

# Someone other than the hive's owner may read the list but not change it.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" "$@" 2>&1; }
    chmod -R a+rX "$work"
    msg=$(as_nobody --allow-origin https://evil.example)
    [ $? -eq 1 ] && [[ "$msg" == *"access denied"* ]] || fail "nobody could allow an origin: $msg"
    as_nobody --list-origins | grep -q evil && fail "nobody's origin listed"
    msg=$(as_nobody --deny-origin "${first:-file://}")
    [ $? -eq 1 ] || fail "nobody could deny an origin: $msg"
fi

[ $failures -eq 0 ] && echo "npq-install origin commands: all checks passed"
exit $((failures > 0))
