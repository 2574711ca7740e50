#!/bin/sh
# Runs the demo page in npq-browser with the module, in a throw-away platform root, and prints
# what the page logged.
#
# usage: scripts/demo.sh [--screenshot FILE.png] [--keep]
#   NPQ_BUILD_DIR   build folder to use (default: build/release, the test script's)
#   --keep          leave the sandbox folder in place and print its path
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NPQ_BUILD_DIR:-$root/build/release}
screenshot=
keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --screenshot) screenshot=$(realpath -m "$2"); shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--screenshot FILE.png] [--keep]" >&2; exit 2 ;;
    esac
done

# Install what is missing, then build what the demo needs (a no-op when it is up to date).
"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNPQ_BROWSER=ON >/dev/null
fi
cmake --build "$build" --target npQuarvex npq-browser npq-cert npq_rsa_soft npq_sm2_soft >/dev/null

browser=$build/tools/npq-browser/npq-browser
module_dir=$build/plugin

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-demo.XXXXXX")
if [ $keep -eq 1 ]; then
    echo "sandbox: $sandbox"
else
    trap 'rm -rf "$sandbox"' EXIT
fi
mkdir -p "$sandbox/platform" "$sandbox/home" "$sandbox/cache" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"

# Everything the module reads or writes (registry hives, certificate stores, key containers)
# lives under this platform root.
export NPQ_PLATFORM_ROOT="$sandbox/platform"
export HOME="$sandbox/home" XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"

page_query=
# ---- Sample certificates -------------------------------------------------------------------
# The sample RSA certificate goes with its key into the current user's "MY" store (key in a
# container of the shipped RSA provider); the two sample SM2 certificates go into containers of
# the shipped SM2 provider, registered in no store. Registering the providers writes the
# sandbox's machine hive, which belongs to whoever runs the demo; without them the page finds no
# certificate.
cert_tool=$build/tools/npq-cert/npq-cert
certs=$sandbox/certs
sample_password=demo-1234
NPQ_SAMPLE_PFX_PASSWORD=$sample_password "$root/scripts/make-sample-certs.sh" "$certs"
if "$cert_tool" providers --register >/dev/null; then
    "$cert_tool" import-pfx "$certs/rsa-user.p12" --password "$sample_password" >/dev/null
    sm2_provider="npQuarvex Software SM2 Provider"
    "$cert_tool" import-container --provider "$sm2_provider" --container sample-sm2-1 --key-spec signature \
        --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt" >/dev/null
    "$cert_tool" import-container --provider "$sm2_provider" --container sample-sm2-2 --key-spec signature \
        --key "$certs/sm2-user2.key" --cert "$certs/sm2-user2.crt" >/dev/null
    echo "Sample certificates:"
    "$cert_tool" list MY | cut -f1,2
    "$cert_tool" containers "$sm2_provider" | cut -f1-4
    page_query="?sm2=npQuarvex%20Software%20SM2%20Provider"
else
    echo "The shipped providers could not be registered; no sample certificates." >&2
fi
# --------------------------------------------------------------------------------------------

set -- "$browser" --plugins "$module_dir" --timeout 60
[ -n "$screenshot" ] && set -- "$@" --screenshot "$screenshot"
echo "Opening demo/index.html in npq-browser"
"$@" "file://$root/demo/index.html$page_query"
[ -n "$screenshot" ] && echo "screenshot: $screenshot"
exit 0
