#!/bin/sh
# Runs checks.mjs in one real browser with the built extension and npq-host, in a sandbox of its
# own: a platform root with the sample certificates, a private HOME and Xvfb display, the native
# messaging manifest in the browser's user-level place, pages served from 127.0.0.1 (allowed) and
# 127.0.0.2 (refused). The demo page's signatures are verified with OpenSSL afterwards.
#
# usage: run.sh chromium|firefox NPQ_HOST EXTENSION_DIR NODE_MODULES_DIR NPQ_CERT NPQ_INSTALL
#   NPQ_BROWSER_ONLY=demo,cancel,...   runs only those groups of checks.mjs
#   NPQ_BENCH_BROWSER, NPQ_BENCH_PLUGINS   npq-browser and the module's folder: bench.html through the
#                                          plug-in too (scripts/extension-bench.sh)
# Exit 77 (skipped) when the browser is not installed.
set -u
if [ $# -ne 6 ]; then
    echo "usage: $0 chromium|firefox NPQ_HOST EXTENSION_DIR NODE_MODULES_DIR NPQ_CERT NPQ_INSTALL" >&2
    exit 2
fi
kind=$1 host=$(realpath "$2") extension=$(realpath "$3") modules=$(realpath "$4") cert_tool=$5 installer=$6
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
case $kind in
    chromium) [ -x /usr/bin/chromium ] || { echo "no /usr/bin/chromium"; exit 77; } ;;
    firefox) [ -x /usr/bin/firefox-esr ] || { echo "no /usr/bin/firefox-esr"; exit 77; } ;;
    *) echo "run.sh: unknown browser $kind" >&2; exit 2 ;;
esac

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-browser.XXXXXX") || exit 2
pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    rm -rf "$sandbox"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/platform" "$sandbox/profile/NativeMessagingHosts" \
    "$sandbox/home/.mozilla/native-messaging-hosts" "$sandbox/www/demo" "$sandbox/www/page"
chmod 700 "$sandbox/runtime"

export HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" XDG_CONFIG_HOME="$sandbox/home/.config" \
    XDG_CACHE_HOME="$sandbox/home/.cache" NPQ_PLATFORM_ROOT="$sandbox/platform" LANG=C.UTF-8 LC_CTYPE=C.UTF-8 \
    TZ=Asia/Shanghai NPQ_CERT="$cert_tool" NPQ_SOURCE_DIR="$source_dir"
unset LANGUAGE LC_ALL LC_MESSAGES

# ---- certificates and the allow-list (not leaning on this build's deployment) ----------------
sh "$source_dir/tests/e2e/setup/sample_certs.sh" "$sandbox" >"$sandbox/setup.log" 2>&1 ||
    { echo "run.sh: sample certificates failed"; cat "$sandbox/setup.log"; exit 2; }
"$installer" --allow-origin "http://127.0.0.1:*" >/dev/null
"$installer" --deny-origin "http://127.0.0.2:*" >/dev/null 2>&1

# ---- native messaging manifests -------------------------------------------------------------
chromium_id=$(sed -n 's/.*"key": "\([^"]*\)".*/\1/p' "$extension/manifest.json" | base64 -d | sha256sum |
    head -c 32 | tr '0-9a-f' 'a-p')
cat >"$sandbox/profile/NativeMessagingHosts/org.npquarvex.agent.json" <<JSON
{"name": "org.npquarvex.agent", "description": "npQuarvex agent", "path": "$host", "type": "stdio",
 "allowed_origins": ["chrome-extension://$chromium_id/"]}
JSON
cat >"$sandbox/home/.mozilla/native-messaging-hosts/org.npquarvex.agent.json" <<JSON
{"name": "org.npquarvex.agent", "description": "npQuarvex agent", "path": "$host", "type": "stdio",
 "allowed_extensions": ["agent@npquarvex.org"]}
JSON

# ---- pages ----------------------------------------------------------------------------------
cp "$source_dir/demo/index.html" "$sandbox/www/demo/"
cp "$source_dir/page/npquarvex.js" "$sandbox/www/page/"
cp "$here/pages/"*.html "$sandbox/www/"
printf '<!DOCTYPE html><meta charset="utf-8"><title>blank</title><p>blank</p>\n' >"$sandbox/www/blank.html"
serve() {
    log="$sandbox/server-$1.log"
    timeout 600 python3 -u -m http.server 0 --bind "$1" --directory "$sandbox/www" >"$log" 2>&1 &
    pids="$pids $!"
    port=
    for _ in $(seq 1 50); do
        port=$(sed -n 's/^Serving HTTP on [0-9.]* port \([0-9]*\).*/\1/p' "$log")
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    echo "run.sh: the server on $1 did not start"
    exit 2
}
serve 127.0.0.1
export NPQ_ALLOWED="http://127.0.0.1:$port"
serve 127.0.0.2
export NPQ_REFUSED="http://127.0.0.2:$port"

# ---- a private display ----------------------------------------------------------------------
exec 9>"$sandbox/displayfd"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$sandbox/xvfb.log" 2>&1 &
pids="$pids $!"
exec 9>&-
tries=0
while [ ! -s "$sandbox/displayfd" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
export DISPLAY=":$(head -n1 "$sandbox/displayfd")"

# ---- the checks -----------------------------------------------------------------------------
export NPQ_BROWSER_SANDBOX="$sandbox" NPQ_HOST="$host" NPQ_EXTENSION="$extension"
export NODE_PATH="$modules" PUPPETEER_SKIP_DOWNLOAD=1
ln -s "$modules" "$sandbox/node_modules"
cp "$here/checks.mjs" "$here/lib.mjs" "$sandbox/"
failed=0
node "$sandbox/checks.mjs" "$kind" || failed=1

# The same figures through the plug-in in npq-browser (scripts/extension-bench.sh names them).
if [ -n "${NPQ_BENCH_BROWSER:-}" ]; then
    "$NPQ_BENCH_BROWSER" --plugins "$NPQ_BENCH_PLUGINS" --timeout 120 "$NPQ_ALLOWED/bench.html" 2>/dev/null | grep '^BENCH '
fi

# The demo page's signatures, by OpenSSL alone.
case ${NPQ_BROWSER_ONLY:-demo} in
    *demo*)
        if sh "$source_dir/tests/e2e/setup/verify_signatures.sh" "$sandbox" >"$sandbox/verify.log" 2>&1; then
            echo "PASS demo: $(grep -c verified "$sandbox/verify.log") signatures verified by OpenSSL"
        else
            echo "FAIL demo: signatures verified by OpenSSL"
            sed 's/^/    /' "$sandbox/verify.log"
            failed=1
        fi ;;
esac
exit $failed
