#!/bin/sh
# Runs one end-to-end page in npq-browser inside a sandbox of its own and checks its console:
# the browser must exit 0 after "NPQ-DONE", the page must log at least one "PASS" line and no
# "FAIL" line.
#
# usage: run_page.sh [--setup SCRIPT] [--during SCRIPT] [--check SCRIPT]
#                    BROWSER PLUGIN_DIR PAGE[?QUERY] [NAME=VALUE ...]
#   NAME=VALUE pairs are added to the browser's environment (for example LANGUAGE=zh_CN.UTF-8)
#   and to the scripts' environments.
#   --setup SCRIPT   runs "sh SCRIPT SANDBOX" before the browser, with the sandbox's platform root
#                    (to place certificates); what it writes to SANDBOX/page-data.js the page reads
#                    (the page's query gains "sandbox=SANDBOX"); NAME=VALUE lines it writes to
#                    SANDBOX/environment join the pairs below (for paths inside the sandbox).
#   --during SCRIPT  runs "sh SCRIPT SANDBOX" while the browser runs, on a display of this script's
#                    own (DISPLAY is set), for real input to the browser's windows.
#   --check SCRIPT   runs "sh SCRIPT SANDBOX" after the browser; SANDBOX/stdout holds the page's
#                    console.
#   Each script must exit 0 and may print "PASS ..." or "FAIL ..." lines of its own.
set -u

setup= during= check=
while [ $# -gt 0 ]; do
    case $1 in
        --setup) setup=$2; shift 2 ;;
        --during) during=$2; shift 2 ;;
        --check) check=$2; shift 2 ;;
        *) break ;;
    esac
done
if [ $# -lt 3 ]; then
    echo "usage: $0 [--setup SCRIPT] [--during SCRIPT] [--check SCRIPT] BROWSER PLUGIN_DIR PAGE[?QUERY] [NAME=VALUE ...]" >&2
    exit 2
fi
browser=$1 plugins=$2 page=$3
shift 3

page_file=${page%%\?*}
query=
[ "$page_file" != "$page" ] && query="?${page#*\?}"
case $page_file in /*) ;; *) page_file=$(pwd)/$page_file ;; esac
if [ ! -f "$page_file" ]; then
    echo "run_page: no page $page_file" >&2
    exit 2
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-e2e.XXXXXX") || exit 2
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache" "$sandbox/runtime" "$sandbox/platform"
chmod 700 "$sandbox/runtime"

# The sandbox's environment, English unless the caller says otherwise, UTF-8 character handling in
# every case; the NAME=VALUE pairs come last.
in_sandbox() {
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
        HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
        XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime" \
        NPQ_PLATFORM_ROOT="$sandbox/platform" LANG=C.UTF-8 LC_CTYPE=C.UTF-8 \
        "$@"
}
pairs=$(for p in "$@"; do printf '%s\n' "$p"; done)
with_pairs() {
    # Re-reads the NAME=VALUE pairs (they hold no line breaks) in front of the command.
    old_ifs=$IFS
    IFS='
'
    # shellcheck disable=SC2086
    set -- $pairs "$@"
    IFS=$old_ifs
    in_sandbox "$@"
}

failed=0
run_script() {
    kind=$1 script=$2
    if ! with_pairs sh "$script" "$sandbox" >"$sandbox/$kind.out" 2>&1; then
        echo "run_page: the $kind script $script failed" >&2
        failed=1
    fi
}

if [ -n "$setup" ]; then
    run_script setup "$setup"
    if [ $failed -ne 0 ]; then
        cat "$sandbox/setup.out"
        exit 1
    fi
    if [ -n "$query" ]; then query="$query&sandbox=$sandbox"; else query="?sandbox=$sandbox"; fi
    [ -f "$sandbox/environment" ] && pairs="$pairs
$(cat "$sandbox/environment")"
fi

# A page that waits for real input waits as long as the window finder of a --during script does.
timeout=${NPQ_E2E_TIMEOUT:-30}
[ -n "$during" ] && timeout=${NPQ_E2E_TIMEOUT:-90}

# A private display per run: npq-browser starts its own Xvfb when DISPLAY is unset; a --during
# script needs to reach the browser's display, so then this script starts it.
display_env="-u DISPLAY"
if [ -n "$during" ]; then
    # A display is taken only once a client reaches it, else another is started. -noreset: the
    # server would otherwise reset when that probe disconnects, and refuse the browser meanwhile.
    display=
    for attempt in 1 2 3; do
        exec 9>"$sandbox/displayfd"
        Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$sandbox/xvfb.log" 2>&1 &
        xvfb_pid=$!
        exec 9>&-
        tries=0
        while [ ! -s "$sandbox/displayfd" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
        candidate=":$(head -n1 "$sandbox/displayfd")"
        if [ "$candidate" != ":" ] && DISPLAY=$candidate xdotool getdisplaygeometry >/dev/null 2>&1; then
            display=$candidate
            break
        fi
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    done
    if [ -z "$display" ]; then
        echo "run_page: Xvfb did not start" >&2
        cat "$sandbox/xvfb.log" >&2
        exit 1
    fi
    display_env="DISPLAY=$display"
fi

# shellcheck disable=SC2086
with_pairs env $display_env \
    "$browser" --plugins "$plugins" --timeout "$timeout" "file://$page_file$query" \
    >"$sandbox/stdout" 2>"$sandbox/stderr" &
browser_pid=$!
if [ -n "$during" ]; then
    export DISPLAY="$display"
    run_script during "$during"
    unset DISPLAY
    # A window left open would hold the browser past its own timeout.
    [ $failed -ne 0 ] && { sleep 2; kill "$browser_pid" 2>/dev/null; }
fi
wait $browser_pid
status=$?
[ -n "$check" ] && run_script check "$check"

if [ $status -ne 0 ]; then
    echo "run_page: npq-browser exited with $status" >&2
    failed=1
fi
grep -q '^NPQ-DONE$' "$sandbox/stdout" || { echo "run_page: the page did not finish" >&2; failed=1; }
grep -q '^PASS ' "$sandbox/stdout" || { echo "run_page: no check passed" >&2; failed=1; }
grep -q '^FAIL ' "$sandbox/stdout" && failed=1
for kind in setup during check; do
    [ -f "$sandbox/$kind.out" ] || continue
    grep -q '^FAIL ' "$sandbox/$kind.out" && failed=1
done

cat "$sandbox/stdout"
for kind in setup during check; do
    [ -f "$sandbox/$kind.out" ] && { echo "---- $kind ----"; cat "$sandbox/$kind.out"; }
done
if [ $failed -ne 0 ]; then
    echo "---- npq-browser stderr ----"
    cat "$sandbox/stderr"
fi
exit $failed
