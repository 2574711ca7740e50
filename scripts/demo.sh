#!/bin/sh
# The demo: a bank page in npq-browser selects an RSA certificate of the personal store, where a
# software certificate sits beside one whose key lives on a hardware token (a SoftHSM token in the
# sandbox): the picker shows the token's card first, with the smart-card image, and this script
# takes it and types the token's PIN into its PIN dialog, with real key presses. Then one of two SM2
# certificates (Down, Enter in the picker). The page shows the nine attributes of each, signs a
# Chinese and English text attached and detached with SHA-1, SHA-256 and SM2, and prints each
# Base64 result. Every signature is then verified with OpenSSL, one "verified" line each.
# Everything runs in a throw-away platform root on a private X display.
#
# usage: scripts/demo.sh [--screenshot FILE.png] [--page-screenshot FILE.png] [--keep]
#   NPQ_BUILD_DIR        build folder to use (default: build/release, the test script's)
#   --screenshot         where the first picker's picture goes (default: BUILD/demo-picker.png);
#                        the PIN dialog's goes beside it, with "-pin" before ".png"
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
cmake --build "$build" --target npQuarvex npq-browser npq-cert npq-screenshot npq_rsa_soft npq_sm2_soft \
    npq_pkcs11 npq-test-token >/dev/null

browser=$build/tools/npq-browser/npq-browser
shooter=$build/tools/npq-browser/npq-screenshot
cert_tool=$build/tools/npq-cert/npq-cert
token_tool=$build/tests/support/npq-test-token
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

# A hardware token: a SoftHSM token in the sandbox holds the second RSA user's key, which never
# leaves it. Its certificate goes into "MY" linked to the token provider, as a desktop copies a
# card's certificates when the card is inserted. Signing with it asks for the token's PIN.
token_pin=246810
SOFTHSM2_CONF=$("$token_tool" "$sandbox/softhsm" "测试银行 Token" "$token_pin" \
    "$certs/rsa-token.key" "$certs/rsa-token.crt")
export SOFTHSM2_CONF
"$cert_tool" token sync >/dev/null
echo "Sample certificates:"
"$cert_tool" list MY | cut -f1,2
"$cert_tool" containers "$sm2_provider" | cut -f1-4
echo "Tokens:"
"$cert_tool" token list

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

# The picker and the PIN dialog share their title: each is told apart as a window not seen before.
seen=
next_window() {
    # shellcheck disable=SC2086
    sh "$root/scripts/find-picker.sh" ${seen:+--except $seen}
}
# Sends keys (xdotool arguments) to window $1 as a person types them; a press that lands before the
# window has the focus is lost, so this tries again while the window stays open.
answer() {
    window=$1
    shift
    for attempt in 1 2 3; do
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        for keys in "$@"; do
            # shellcheck disable=SC2086
            xdotool $keys
            sleep 0.2
        done
        tries=0
        while xdotool getwindowname "$window" >/dev/null 2>&1 && [ $tries -lt 30 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        xdotool getwindowname "$window" >/dev/null 2>&1 || return 0
    done
}
# Places the pointer on card $2 of picker $1 (list at 20, 60 in the window; 80-pixel cards), so a
# picture shows its hover highlight and, once the tool tip's delay has passed, its name as the tip.
# Left where the display starts it, the pointer would sit on the edge between two cards.
hover_card() {
    xdotool mousemove --window "$1" 320 $((60 + 80 * $2 - 40 + 1)) 2>/dev/null || true
    sleep 1.2
}

# Round one: the token's card is first and selected; the picture shows it beside the hovered
# software card. Enter takes it.
if picker=$(next_window); then
    hover_card "$picker" 2
    mkdir -p "$(dirname "$screenshot")"
    "$shooter" "$screenshot" && echo "picker screenshot: $screenshot"
    answer "$picker" "key Return"
    seen=$picker
    # Signing with the token's key asks for its PIN once.
    if dialog=$(next_window); then
        sleep 0.5
        pin_screenshot=${screenshot%.png}-pin.png
        xdotool windowfocus --sync "$dialog" 2>/dev/null || true
        xdotool type "$token_pin"
        "$shooter" "$pin_screenshot" && echo "PIN dialog screenshot: $pin_screenshot"
        answer "$dialog" "key Return"
        seen="$seen $dialog"
    else
        echo "The PIN dialog did not appear." >&2
    fi
else
    echo "The picker did not appear." >&2
fi
# Round two: two SM2 candidates; the second, as a user takes it: Down, then Enter.
if picker=$(next_window); then
    answer "$picker" "key Down" "key Return"
else
    echo "The SM2 picker did not appear." >&2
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
