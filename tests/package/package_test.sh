#!/usr/bin/env bash
# The Debian package built from this build tree, installed, upgraded, removed and purged with
# dpkg on this machine (root on a throw-away system). The machine hive of the system location is
# set aside first and put back afterwards; a machine that already has the package installed is
# left alone (skipped). The build carries the sample deployment, which packaging refuses unless
# asked: the test asks, and checks the refusal and the marks of a sample package.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
system_hive=/var/lib/npquarvex
package=npquarvex-sample

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null || ! command -v cpack >/dev/null; then
    echo "installs a package with dpkg: needs root, dpkg and cpack; skipped"
    exit 77
fi
for installed in npquarvex "$package"; do
    if dpkg-query -W -f='${Status}' "$installed" 2>/dev/null | grep -q 'installed'; then
        echo "$installed is installed on this machine already; skipped"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/npq-package-test.XXXXXX")
chmod 755 "$work"
restore() {
    dpkg --purge "$package" >/dev/null 2>&1 || true
    rm -rf "$system_hive"
    [ -d "$work/saved-hive" ] && mv "$work/saved-hive" "$system_hive"
    rm -rf "$work"
}
trap restore EXIT
[ -d "$system_hive" ] && mv "$system_hive" "$work/saved-hive"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Maintainer scripts and tools run with the test's own home, so the installing user's hive lands
# in the work folder.
export HOME=$work/root-home LANG=C.UTF-8
unset NPQ_PLATFORM_ROOT XDG_DATA_HOME
mkdir -p "$HOME"

cmake --build "$build" --target npq_package_contents >/dev/null
# Unasked, the sample deployment is not packaged, and cpack says why.
if (cd "$build" && cpack -G DEB -B "$work/refused") >"$work/refused.log" 2>&1; then
    fail "cpack packaged the sample deployment unasked"
fi
grep -q 'carries the sample deployment' "$work/refused.log" || fail "cpack did not say why: $(cat "$work/refused.log")"
ls "$work"/refused/*.deb >/dev/null 2>&1 && fail "a package of the sample deployment was left behind"
ask=(-D NPQ_PACKAGE_SAMPLE_DEPLOYMENT=ON)
(cd "$build" && cpack -G DEB -B "$work/v1" "${ask[@]}" >/dev/null && cpack -G DEB -B "$work/v2" -R 99.0.0.1 "${ask[@]}" >/dev/null)
deb1=$(ls "$work"/v1/${package}_*.deb)
deb2=$(ls "$work"/v2/${package}_*.deb)
dpkg-deb -f "$deb1" Description | grep -q "carries the source tree's sample deployment" ||
    fail "the sample package does not say what it carries: $(dpkg-deb -f "$deb1" Description)"

if command -v lintian >/dev/null; then
    for deb in "$deb1" "$deb2"; do
        errors=$(lintian "$deb" 2>/dev/null | grep '^E:' || true)
        [ -z "$errors" ] || fail "lintian: $errors"
    done
fi

# Installation: providers registered, intermediates of both chains in the machine's CA store. The
# installing user's hive cannot be opened (a folder in its place), so npq-install's removal from the
# user's store fails: postinst reports it and the installation completes.
mkdir -p "$HOME/.local/share/npquarvex/user.db"
dpkg -i "$deb1" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i failed"; exit 1; }
grep -q 'did not complete (npq-install exit status 1)' "$work/install.log" ||
    fail "postinst did not report the failed removal: $(cat "$work/install.log")"
rmdir "$HOME/.local/share/npquarvex/user.db"
[ -f /usr/lib/mozilla/plugins/libnpQuarvex.so ] || fail "the module is not in /usr/lib/mozilla/plugins"
# The browser extension for an administrator's policy: unpacked, packed, and the page library.
grep -q '"id": "agent@npquarvex.org"' /usr/share/npquarvex/extension/manifest.json ||
    fail "no extension manifest in /usr/share/npquarvex/extension"
for f in npquarvex-extension.zip npquarvex-extension.xpi npquarvex.js; do
    [ -s "/usr/share/npquarvex/$f" ] || fail "/usr/share/npquarvex/$f is missing"
done
python3 -c 'import sys, zipfile; sys.exit("page.js" not in zipfile.ZipFile(sys.argv[1]).namelist())' \
    /usr/share/npquarvex/npquarvex-extension.xpi 2>/dev/null ||
    fail "the packed extension lacks page.js"
# The native messaging host, and manifests where Chromium, Chrome and Firefox look that name it.
chromium_manifests=(/etc/chromium/native-messaging-hosts/org.npquarvex.agent.json
                    /etc/opt/chrome/native-messaging-hosts/org.npquarvex.agent.json)
firefox_manifest=/usr/lib/mozilla/native-messaging-hosts/org.npquarvex.agent.json
[ -x /usr/bin/npq-host ] || fail "npq-host is not in /usr/bin"
python3 "$source_dir/tests/host/check_manifests.py" "$source_dir" /usr/bin/npq-host "${chromium_manifests[@]}" \
    --firefox "$firefox_manifest" || fail "the installed native messaging manifests"
listed=$(npq-cert list CA --machine)
[ "$(grep -c 'CN=Sample' <<<"$listed")" = 12 ] || fail "npq-cert list CA --machine: $listed"
npq-cert providers | grep -q 'npQuarvex Software RSA Provider' || fail "the RSA provider is not registered"
npq-cert providers | grep -q 'npQuarvex Token Provider' || fail "the token provider is not registered"
[ -f /usr/lib/npquarvex/libnpq_pkcs11.so ] || fail "the token provider's module is not in /usr/lib/npquarvex"
grep -q 'trusted root written:' "$work/install.log" || fail "postinst did not report the import: $(cat "$work/install.log")"

# The browser engine finds the installed module by its own search, with no folder named to it.
browser=${NPQ_TEST_BROWSER:-$build/tools/npq-browser/npq-browser}
if [ -x "$browser" ]; then
    copy=$work/browser
    mkdir -p "$copy" "$work/runtime"
    chmod 700 "$work/runtime"
    out=$(env -u DISPLAY -u MOZ_PLUGIN_PATH QTWEBKIT_PLUGIN_PATH= XDG_RUNTIME_DIR="$work/runtime" \
        NPQ_PLATFORM_ROOT="$work/browser-platform" "$browser" --timeout 30 \
        "file://$source_dir/tests/e2e/pages/scripting.html" 2>/dev/null || true)
    grep -q '^PASS ' <<<"$out" && ! grep -q '^FAIL ' <<<"$out" || fail "QtWebKit did not load the installed module: $out"
else
    echo "no npq-browser in this build: the browser check is skipped"
fi

# A user's hive, which neither removal nor purge may touch.
npq-cert import-cert "$source_dir/tests/chain/data/retired/sm2-ca-a1-decoy.pem" CA
user_hive=$HOME/.local/share/npquarvex/user.db
[ -f "$user_hive" ] || fail "no user hive at $user_hive"

# Upgrade: the new version's scripts run again and change nothing.
dpkg -i "$deb2" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "upgrade failed"; }
[ "$(dpkg-query -W -f='${Version}' "$package")" = 99.0.0.1 ] || fail "upgrade did not take"
grep -q 'did not complete' "$work/upgrade.log" && fail "postinst reported a failure on upgrade: $(cat "$work/upgrade.log")"
[ "$(npq-cert list CA --machine | grep -c 'CN=Sample')" = 12 ] || fail "CA store changed by the upgrade"
npq-cert list CA | grep -q 'CN=Retired SM2 CA A1' || fail "the upgrade took a certificate from the user's store"

user_sum=$(cat "$user_hive"* | sha256sum)
dpkg -r "$package" >/dev/null
[ ! -e /usr/lib/mozilla/plugins/libnpQuarvex.so ] || fail "the module stayed after removal"
[ ! -e /usr/share/npquarvex/extension ] || fail "the extension stayed after removal"
[ ! -e /usr/bin/npq-host ] && [ ! -e "$firefox_manifest" ] || fail "the host or its Firefox manifest stayed after removal"
[ -f "$system_hive/machine.db" ] || fail "removal took the machine hive"
[ "$(cat "$user_hive"* | sha256sum)" = "$user_sum" ] || fail "removal changed the user's hive"

dpkg --purge "$package" >/dev/null
[ ! -e "$system_hive/machine.db" ] || fail "purge left the machine hive"
for manifest in "${chromium_manifests[@]}"; do
    [ ! -e "$manifest" ] || fail "purge left $manifest"
done
[ "$(cat "$user_hive"* | sha256sum)" = "$user_sum" ] || fail "purge changed the user's hive"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "package: all checks passed"
