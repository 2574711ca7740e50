#!/usr/bin/env bash
# The demo's sample set-up run by an ordinary user in a platform root of their own: the shipped
# providers registered in the root's machine hive, the sample certificates imported and listed.
# A root owned by root stays closed to that user.
#
# usage: demo_samples_as_user_test.sh NPQ_CERT PROVIDER_MODULE_DIR MAKE_SAMPLE_CERTS
set -euo pipefail

tool=$1
module_dir=$2
make_certs=$3

if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "acting as another user needs root and setpriv; skipped"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/npq-demo-user.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/user" "$work/system"
chown 65534:65534 "$work/user"
chmod 755 "$work/system"

# as_user ROOT CMD...: CMD as uid/gid 65534 with ROOT as platform root and a home inside it.
as_user() {
    local root=$1
    shift
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$root/home" NPQ_PLATFORM_ROOT="$root/platform" \
        NPQ_SAMPLE_PFX_PASSWORD=demo-1234 \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

root=$work/user
as_user "$root" mkdir -p "$root/home" "$root/platform"
as_user "$root" sh "$make_certs" "$root/certs" || fail "making the sample certificates"
if as_user "$root" "$tool" providers --register "$module_dir" >"$work/register.out" 2>&1; then
    echo "PASS the providers are registered by the owner of the platform root"
else
    fail "registering the providers as the root's owner: $(cat "$work/register.out")"
fi
as_user "$root" "$tool" import-pfx "$root/certs/rsa-user.p12" --password demo-1234 >/dev/null ||
    fail "importing the sample PKCS #12"
sm2="npQuarvex Software SM2 Provider"
as_user "$root" "$tool" import-container --provider "$sm2" --container sample-sm2-1 --key-spec signature \
    --key "$root/certs/sm2-user1.key" --cert "$root/certs/sm2-user1.crt" >/dev/null ||
    fail "importing the first SM2 sample"
listed=$(as_user "$root" "$tool" list MY | wc -l)
[ "$listed" -eq 1 ] && echo "PASS the sample RSA certificate is in MY" || fail "MY lists $listed certificates"
containers=$(as_user "$root" "$tool" containers "$sm2" | wc -l)
[ "$containers" -eq 1 ] && echo "PASS the SM2 sample container is there" || fail "$containers SM2 containers"
owner=$(stat -c %u "$root/platform/machine.db" 2>/dev/null || echo none)
[ "$owner" = 65534 ] || fail "the machine hive belongs to $owner"

# A platform root that root made and owns: readable, not writable, by the user.
root=$work/system
mkdir -p "$root/home" "$root/platform"
chown 65534:65534 "$root/home"
NPQ_PLATFORM_ROOT="$root/platform" "$tool" providers --register "$module_dir" >/dev/null ||
    fail "root registering the providers"
chmod 755 "$root/platform"
before=$(sha256sum "$root/platform/machine.db")
if as_user "$root" "$tool" providers --register "$module_dir" >"$work/denied.out" 2>&1; then
    fail "a user registered providers in root's machine hive"
else
    echo "PASS root's machine hive refuses the user: $(head -1 "$work/denied.out")"
fi
[ "$before" = "$(sha256sum "$root/platform/machine.db")" ] || fail "root's machine hive changed"
as_user "$root" "$tool" providers >/dev/null || fail "the user cannot read root's machine hive"

exit $((failures > 0))
