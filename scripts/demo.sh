#!/bin/sh
# The demo: a bank page in npq-browser selects the sample RSA certificate and then one of two SM2
# certificates (the picker appears; this script answers it with real key presses and saves a
# screenshot of it), shows the nine attributes of each, signs a Chinese and English text attached
# and detached with SHA-1, SHA-256 and SM2, and prints each Base64 result. Every signature is then
# verified with OpenSSL, one "verified" line each. Everything runs in a throw-away platform root
# on a private X display.
#
# usage: scripts/demo.sh [--screenshot FILE.png] [--page-screenshot FILE.png] [--keep]
#   NPQ_BUILD_DIR        build folder to use (default: build/release, the test script's)
#   --screenshot         where the picker's picture goes (default: BUILD/demo-picker.png)
#   --page-screenshot    also save the page as the browser shows it at the end
#   --keep               leave the sandbox folder in place and print its path
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NPQ_BUILD_DIR:-$root/build/release}
screenshot=$build/demo-picker.png
page_screenshot=
keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --screenshot) screenshot=$(realpath -m "$2"); shift 2 ;;
        --page-screenshot) page_screenshot=$(realpath -m "$2"); shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--screenshot FILE.png] [--page-screenshot FILE.png] [--keep]" >&2; exit 2 ;;
    esac
done

# Install what is missing, then build what the demo needs (a no-op when it is up to date).
"$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNPQ_BROWSER=ON >/dev/null
fi
cmake --build "$build" --target npQuarvex npq-browser npq-cert npq-screenshot npq_rsa_soft npq_sm2_soft npq_pkcs11 >/dev/null

browser=$build/tools/npq-browser/npq-browser
shooter=$build/tools/npq-browser/npq-screenshot
cert_tool=$build/tools/npq-cert/npq-cert
module_dir=$build/plugin

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-demo.XXXXXX")
xvfb_pid= browser_pid=
cleanup() {
    [ -n "$browser_pid" ] && kill "$browser_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ $keep -eq 1 ] || rm -rf "$sandbox"
}
trap cleanup EXIT
[ $keep -eq 1 ] && echo "sandbox: $sandbox"
mkdir -p "$sandbox/platform" "$sandbox/home" "$sandbox/cache" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"

# Everything the module reads or writes (registry hives, certificate stores, key containers)
# lives under this platform root.
export NPQ_PLATFORM_ROOT="$sandbox/platform"
export HOME="$sandbox/home" XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"

# ---- Sample certificates -------------------------------------------------------------------
# The sample RSA certificate goes with its key into the current user's "MY" store (key in a
# container of the shipped RSA provider); the two sample SM2 certificates go into containers of
# the shipped SM2 provider, registered in no store. Registering the providers writes the
# sandbox's machine hive, which belongs to whoever runs the demo.
certs=$sandbox/certs
sample_password=demo-1234
sm2_provider="npQuarvex Software SM2 Provider"
NPQ_SAMPLE_PFX_PASSWORD=$sample_password "$root/scripts/make-sample-certs.sh" "$certs"
if ! "$cert_tool" providers --register >/dev/null; then
    echo "The shipped providers could not be registered in $NPQ_PLATFORM_ROOT; no sample certificates." >&2
    exit 1
fi
"$cert_tool" import-pfx "$certs/rsa-user.p12" --password "$sample_password" >/dev/null
"$cert_tool" import-container --provider "$sm2_provider" --container sample-sm2-1 --key-spec signature \
    --key "$certs/sm2-user1.key" --cert "$certs/sm2-user1.crt" >/dev/null
"$cert_tool" import-container --provider "$sm2_provider" --container sample-sm2-2 --key-spec signature \
    --key "$certs/sm2-user2.key" --cert "$certs/sm2-user2.crt" >/dev/null
echo "Sample certificates:"
"$cert_tool" list MY | cut -f1,2
"$cert_tool" containers "$sm2_provider" | cut -f1-4

# ---- A private display ---------------------------------------------------------------------
exec 9>"$sandbox/displayfd"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$sandbox/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 9>&-
tries=0
while [ ! -s "$sandbox/displayfd" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
export DISPLAY=":$(head -n1 "$sandbox/displayfd")"

# ---- The page ------------------------------------------------------------------------------
set -- "$browser" --plugins "$module_dir" --timeout 90
[ -n "$page_screenshot" ] && set -- "$@" --screenshot "$page_screenshot"
echo "Opening demo/index.html in npq-browser"
"$@" "file://$root/demo/index.html?sm2=$(printf '%s' "$sm2_provider" | sed 's/ /%20/g')" >"$sandbox/console" 2>"$sandbox/stderr" &
browser_pid=$!

# The SM2 round has two candidates: the picker appears. Take its picture, then choose the
# second certificate as a user would: Down, then Enter.
if window=$(sh "$root/scripts/find-picker.sh"); then
    # The pointer rests on the middle of the second card (list at 20, 60 in the window; 80-pixel
    # cards), so the picture shows its hover highlight and, once the tool tip's delay has passed,
    # its name as the tip. Left where the display starts it, the pointer would sit on the edge
    # between two cards, with the tip (drawn below the pointer) over the next one.
    xdotool mousemove --window "$window" 320 181 2>/dev/null || true
    sleep 1.2
    mkdir -p "$(dirname "$screenshot")"
    "$shooter" "$screenshot" && echo "picker screenshot: $screenshot"
    # A press that lands before the picker has the focus is lost: try again while it is open.
    for attempt in 1 2 3; do
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        xdotool key Down
        sleep 0.2
        xdotool key Return
        tries=0
        while xdotool getwindowname "$window" >/dev/null 2>&1 && [ $tries -lt 30 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        xdotool getwindowname "$window" >/dev/null 2>&1 || break
    done
else
    echo "The picker did not appear." >&2
fi
status=0
wait "$browser_pid" || status=$?
browser_pid=
grep -v '^SIG \|^SIGNED-TEXT ' "$sandbox/console" || true
if [ $status -ne 0 ]; then
    echo "npq-browser exited with $status" >&2
    cat "$sandbox/stderr" >&2
    exit 1
fi

# ---- Independent verification --------------------------------------------------------------
echo
echo "Verifying every signature with OpenSSL:"
printf '%s' "$(sed -n 's/^SIGNED-TEXT //p' "$sandbox/console" | head -n 1)" >"$sandbox/signed.txt"
"$root/scripts/verify-signatures.sh" "$sandbox/console" "$sandbox/signed.txt"
