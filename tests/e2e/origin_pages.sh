#!/bin/sh
# Pages of allowed and refused origins, served over HTTP from loopback addresses, call the module
# in npq-browser: an allowed page reaches the agent, a refused one gets E_ACCESSDENIED without any
# certificate or key being looked at (checked in the trace), an allowed page framed by a refused
# one is refused, an origin the administrator adds with npq-install takes effect for the next
# page, file: pages work only while allowed, and a machine hive that cannot be read refuses all.
#
# usage: origin_pages.sh NPQ_TRACE NPQ_INSTALL BROWSER PLUGIN_DIR PAGES_DIR
# Exit 77 (skipped) without python3 for the HTTP server.
set -u

if [ $# -ne 5 ]; then
    echo "usage: $0 NPQ_TRACE NPQ_INSTALL BROWSER PLUGIN_DIR PAGES_DIR" >&2
    exit 2
fi
tracer=$1 installer=$2 browser=$3 plugins=$4 pages=$5

command -v python3 >/dev/null 2>&1 || { echo "origin_pages: no python3 for the HTTP server"; exit 77; }

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-e2e-origin.XXXXXX") || exit 2
servers=
cleanup() {
    for pid in $servers; do kill "$pid" 2>/dev/null; done
    rm -rf "$sandbox"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/platform"
chmod 700 "$sandbox/runtime"

failed=0
fail() { echo "FAIL $1"; failed=1; }
pass() { echo "PASS $1"; }

# One server on a loopback address, on a port the system picks; it stops by itself after three
# minutes at the latest. Sets $port.
serve() {
    log="$sandbox/server-$1.log"
    timeout 180 python3 -u -m http.server 0 --bind "$1" --directory "$pages" >"$log" 2>&1 &
    servers="$servers $!"
    port=
    for _ in $(seq 1 50); do
        port=$(sed -n 's/^Serving HTTP on [0-9.]* port \([0-9]*\).*/\1/p' "$log")
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    echo "origin_pages: the server on $1 did not start" >&2
    cat "$log" >&2
    exit 2
}

in_sandbox() {
    env -u DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
        HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" NPQ_PLATFORM_ROOT="$sandbox/platform" \
        LANG=C.UTF-8 LC_CTYPE=C.UTF-8 "$@"
}

# page NAME URL [NAME=VALUE ...]: the page's checks must all pass.
page() {
    name=$1 url=$2
    shift 2
    in_sandbox "$@" "$browser" --plugins "$plugins" --timeout "${NPQ_E2E_TIMEOUT:-30}" "$url" \
        >"$sandbox/out" 2>"$sandbox/err"
    status=$?
    if [ $status -eq 0 ] && grep -q '^NPQ-DONE$' "$sandbox/out" && grep -q '^PASS ' "$sandbox/out" &&
        ! grep -q '^FAIL ' "$sandbox/out"; then
        pass "$name"
    else
        fail "$name (npq-browser exit $status)"
        sed 's/^/    /' "$sandbox/out" "$sandbox/err"
    fi
}

admin() {
    in_sandbox "$installer" "$@" >"$sandbox/admin" 2>&1 || { fail "npq-install $*"; cat "$sandbox/admin"; }
}

serve 127.0.0.1
allowed="http://127.0.0.1:$port"
serve 127.0.0.2
refused="http://127.0.0.2:$port"

# The decision must not lean on whatever this build's deployment lists.
admin --allow-origin "http://127.0.0.1:*"
admin --allow-origin "file://"
in_sandbox "$installer" --deny-origin "http://127.0.0.2:*" >/dev/null 2>&1

page "allowed origin reaches the agent" "$allowed/origin_calls.html?expect=allowed"
page "other host refused" "$refused/origin_calls.html?expect=refused"
page "other host refused, Chinese text" "$refused/origin_calls.html?expect=refused&lang=zh" \
    LANGUAGE=zh_CN.UTF-8 LANG=zh_CN.UTF-8
page "other host that rewrites window.location refused" "$refused/origin_calls.html?expect=refused&spoof=1"
page "user info naming the allowed host refused" \
    "http://127.0.0.1:$port@127.0.0.2:$port/origin_calls.html?expect=refused"
page "about:blank frames of a refused page" "$refused/origin_blank_frame.html?expect=refused"
page "about:blank frames of an allowed page" "$allowed/origin_blank_frame.html?expect=allowed"

# Frames: every page from the module's own up to the top window must be allowed.
framed() { python3 -c 'import sys, urllib.parse; print(sys.argv[1] + "/origin_frame.html?inner=" + urllib.parse.quote(sys.argv[2], safe=""))' "$@"; }
page "allowed page framed by a refused one" "$(framed "$refused" "$allowed/origin_calls.html?expect=refused")"
page "allowed page framed by an allowed one" "$(framed "$allowed" "$allowed/origin_calls.html?expect=allowed")"
page "allowed page two frames below an allowed top" \
    "$(framed "$allowed" "$(framed "$allowed" "$allowed/origin_calls.html?expect=allowed")")"
page "allowed page framed by a refused one below an allowed top" \
    "$(framed "$allowed" "$(framed "$refused" "$allowed/origin_calls.html?expect=refused")")"

# The refused page's trace: the refusal names the origin, and no agent operation ran, so no
# store, provider or selection was touched.
in_sandbox "$tracer" run --flags 0xF --level 5 --out "$sandbox/trace.bin" -- \
    "$browser" --plugins "$plugins" --timeout "${NPQ_E2E_TIMEOUT:-30}" "$refused/origin_calls.html?expect=refused" \
    >"$sandbox/trace" 2>&1
grep -q '^NPQ-DONE$' "$sandbox/trace" || fail "traced refused page did not finish"
if grep -qF "page origin refused: $refused" "$sandbox/trace"; then pass "trace names the refused origin"
else fail "trace names the refused origin"; fi
if grep -F "Check page origin [Reason:origin not allowed: $refused]" "$sandbox/trace" | grep -q '0x80070005'
then pass "error record of the refusal"; else fail "error record of the refusal"; fi
if grep -E 'entry (CCryptoAgent::(SelectCertificate|GetSignCertInfo|SignMsgPKCS7)|[A-Za-z]*(Filter|Container|Store|CSP)[A-Za-z]*)' \
    "$sandbox/trace"; then fail "an operation past the gate ran for the refused page"
else pass "no operation past the gate ran"; fi
[ "$(grep -c 'page origin refused' "$sandbox/trace")" -eq 1 ] && pass "origin decided once for three calls" ||
    fail "origin decided once for three calls"

# The administrator lets the other host in; the next page is allowed, and out again after deny.
admin --allow-origin "$refused"
page "origin added with npq-install is allowed" "$refused/origin_calls.html?expect=allowed"
admin --deny-origin "$refused"
page "origin denied again is refused" "$refused/origin_calls.html?expect=refused"

# file: pages, while file:// is allowed and after the administrator takes it away.
page "file: page while file:// is allowed" "file://$pages/origin_calls.html?expect=allowed"
admin --deny-origin "file://"
page "file: page after file:// is denied" "file://$pages/origin_calls.html?expect=refused"
page "file: page that rewrites window.location after file:// is denied" \
    "file://$pages/origin_calls.html?expect=refused&spoof=1"
admin --allow-origin "file://"
page "file: page after file:// is allowed again" "file://$pages/origin_calls.html?expect=allowed"

# A machine hive that is there but cannot be read may hold denials: it refuses every page, the
# deployment's own entries included, and the trace names the hive.
admin --deny-origin "file://"
hive="$sandbox/platform/machine.db"
cp "$hive" "$sandbox/machine.db.good"
head -c 4096 /dev/urandom >"$hive"
page "file: page while the machine hive is damaged" "file://$pages/origin_calls.html?expect=refused"
page "allowed origin while the machine hive is damaged" "$allowed/origin_calls.html?expect=refused"
in_sandbox "$tracer" run --flags 0xF --level 5 --out "$sandbox/trace-hive.bin" -- \
    "$browser" --plugins "$plugins" --timeout "${NPQ_E2E_TIMEOUT:-30}" "$allowed/origin_calls.html?expect=refused" \
    >"$sandbox/trace" 2>&1
if grep -qF "machine hive $hive cannot be read, every page refused" "$sandbox/trace"; then
    pass "trace names the unreadable hive"
else
    fail "trace names the unreadable hive"
    grep -i 'hive\|origin' "$sandbox/trace" | sed 's/^/    /'
fi
mv "$sandbox/machine.db.good" "$hive"
page "allowed origin once the hive reads again" "$allowed/origin_calls.html?expect=allowed"

exit $failed
