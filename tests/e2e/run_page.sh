#!/bin/sh
# Runs one end-to-end page in npq-browser inside a sandbox of its own and checks its console:
# the browser must exit 0 after "NPQ-DONE", the page must log at least one "PASS" line and no
# "FAIL" line.
#
# usage: run_page.sh BROWSER PLUGIN_DIR PAGE[?QUERY] [NAME=VALUE ...]
#   NAME=VALUE pairs are added to the browser's environment (for example LANGUAGE=zh_CN.UTF-8).
set -u

if [ $# -lt 3 ]; then
    echo "usage: $0 BROWSER PLUGIN_DIR PAGE[?QUERY] [NAME=VALUE ...]" >&2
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
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/data" "$sandbox/cache" "$sandbox/runtime" "$sandbox/platform"
chmod 700 "$sandbox/runtime"

# A private display per run (npq-browser starts Xvfb when DISPLAY is unset), English unless the
# caller says otherwise, UTF-8 character handling in every case.
env -u DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
    HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
    XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime" \
    NPQ_PLATFORM_ROOT="$sandbox/platform" LANG=C.UTF-8 LC_CTYPE=C.UTF-8 \
    "$@" \
    "$browser" --plugins "$plugins" --timeout "${NPQ_E2E_TIMEOUT:-30}" "file://$page_file$query" \
    >"$sandbox/stdout" 2>"$sandbox/stderr"
status=$?

failed=0
if [ $status -ne 0 ]; then
    echo "run_page: npq-browser exited with $status" >&2
    failed=1
fi
grep -q '^NPQ-DONE$' "$sandbox/stdout" || { echo "run_page: the page did not finish" >&2; failed=1; }
grep -q '^PASS ' "$sandbox/stdout" || { echo "run_page: no check passed" >&2; failed=1; }
grep -q '^FAIL ' "$sandbox/stdout" && failed=1

cat "$sandbox/stdout"
if [ $failed -ne 0 ]; then
    echo "---- npq-browser stderr ----"
    cat "$sandbox/stderr"
fi
exit $failed
