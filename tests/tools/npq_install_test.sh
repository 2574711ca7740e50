#!/usr/bin/env bash
# npq-install tried as an administrator would: a fresh platform root, a first run importing the
# module's chains, a second run that changes nothing, retired certificates planted with npq-cert
# and removed, a dry run that leaves the hives byte-identical, a run by an ordinary user, and a
# run whose removal cannot reach the user's store.
#
# usage: npq_install_test.sh NPQ_INSTALL NPQ_CERT MODULE RETIRED_DIR
set -euo pipefail

install_tool=$1
cert_tool=$2
module=$3
retired=$4

if [ "$(id -u)" -ne 0 ]; then
    echo "writes the machine hive and switches to an ordinary user: needs root; skipped"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/npq-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
export NPQ_PLATFORM_ROOT=$work/platform HOME=$work/home LANG=C.UTF-8
mkdir -p "$NPQ_PLATFORM_ROOT"
chmod 755 "$NPQ_PLATFORM_ROOT"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
count() { grep -c "^$1" <<<"$2" || true; }

# First run: three roots and the bundle's CAs of each sample document.
out=$("$install_tool" --module "$module")
[ "$(count 'trusted root written:' "$out")" = 6 ] || fail "first run: trusted roots: $out"
[ "$(count 'machine CA added:' "$out")" = 12 ] || fail "first run: CA additions: $out"
# The retired roots were never here: their rows end with the missing key's error record.
grep -q '^error record: .*DeleteRegistryKey.*status 0x80070002' <<<"$out" || fail "first run: no error records: $out"
listed=$("$cert_tool" list CA --machine | wc -l)
[ "$listed" = 12 ] || fail "npq-cert list CA --machine shows $listed certificates"

# Second run: nothing new.
out=$("$install_tool" --module "$module")
grep -q '^nothing changed$' <<<"$out" || fail "second run reported changes: $out"

# Retired certificates planted; a dry run reports their removal and changes nothing.
"$cert_tool" import-cert "$retired/rsa-ca-b1.pem" CA --machine
"$cert_tool" import-cert "$retired/rsa-ca-b1.pem" CA
"$cert_tool" import-cert "$retired/sm2-ca-a1-decoy.pem" CA --machine
if err=$("$cert_tool" import-cert "$retired/rsa-ca-b1.pem" CA --machine 2>&1); then
    fail "a second import-cert of the same certificate succeeded"
fi
grep -q 'already in' <<<"$err" || fail "import-cert of a present certificate: $err"
cp "$NPQ_PLATFORM_ROOT/machine.db" "$work/machine.before"
cp "$NPQ_PLATFORM_ROOT/user.db" "$work/user.before"
out=$("$install_tool" --module "$module" --dry-run)
grep -q '^dry run' <<<"$out" || fail "dry run not announced: $out"
grep -q '^machine CA removed: .* CN=Retired RSA CA B1' <<<"$out" || fail "dry run: machine removal missing: $out"
grep -q '^user CA removed: .* CN=Retired RSA CA B1' <<<"$out" || fail "dry run: user removal missing: $out"
cmp -s "$NPQ_PLATFORM_ROOT/machine.db" "$work/machine.before" || fail "dry run changed the machine hive"
cmp -s "$NPQ_PLATFORM_ROOT/user.db" "$work/user.before" || fail "dry run changed the user hive"

# An ordinary user cannot write the machine hive: told so, non-zero exit, nothing changed.
cp "$module" "$work/module.so"
chmod 644 "$work/module.so" "$NPQ_PLATFORM_ROOT"/*.db
status=0
err=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$install_tool" --module "$work/module.so" 2>&1 >/dev/null) ||
    status=$?
[ "$status" -ne 0 ] || fail "an ordinary user's run exited 0"
grep -q 'not writable' <<<"$err" || fail "an ordinary user's run did not say why: $err"
cmp -s "$NPQ_PLATFORM_ROOT/machine.db" "$work/machine.before" || fail "an ordinary user's run changed the machine hive"
cmp -s "$NPQ_PLATFORM_ROOT/user.db" "$work/user.before" || fail "an ordinary user's run changed the user hive"

# The real run removes what the dry run announced and keeps the decoy.
out=$("$install_tool" --module "$module")
grep -q '^machine CA removed: .* CN=Retired RSA CA B1' <<<"$out" || fail "removal missing: $out"
grep -q 'CN=Retired SM2 CA A1' <<<"$("$cert_tool" list CA --machine)" || fail "the decoy was removed"

# A user hive that cannot be opened (a folder in its place): the removal rows cannot search the
# user's "CA" store, so the run reports the failure and exits 1; the imports still run.
rm -f "$NPQ_PLATFORM_ROOT"/user.db*
mkdir "$NPQ_PLATFORM_ROOT/user.db"
status=0
out=$("$install_tool" --module "$module" 2>"$work/err") || status=$?
[ "$status" = 1 ] || fail "a run with failed removals exited $status: $out"
grep -q 'removal or import step(s) failed' "$work/err" || fail "the failed removals were not reported: $(cat "$work/err")"
grep -q '^error record: .*DeleteCertificateFromStore(CurrentUser)' <<<"$out" || fail "no record of the failed row: $out"
grep -q '^trusted roots: 6,' <<<"$out" || fail "the imports did not run: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "npq-install: all checks passed"
