#!/bin/sh
# Traces one end-to-end page with npq-trace and checks that the records of the browser's calls
# arrived and read as an administrator expects: entry and exit of the method adapters, parameter
# records of the script's arguments, step records and an error record with its composed label.
#
# usage: trace_page.sh NPQ_TRACE BROWSER PLUGIN_DIR PAGE
set -u

if [ $# -ne 4 ]; then
    echo "usage: $0 NPQ_TRACE BROWSER PLUGIN_DIR PAGE" >&2
    exit 2
fi
tracer=$1 browser=$2 plugins=$3 page=$4

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-e2e-trace.XXXXXX") || exit 2
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime" "$sandbox/platform"
chmod 700 "$sandbox/runtime"

env -u DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
    HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime" NPQ_PLATFORM_ROOT="$sandbox/platform" \
    LANG=C.UTF-8 \
    "$tracer" run --flags 0xF --level 5 --out "$sandbox/trace.bin" -- \
    "$browser" --plugins "$plugins" --timeout "${NPQ_E2E_TIMEOUT:-30}" "file://$page" \
    >"$sandbox/out" 2>"$sandbox/err"
status=$?

failed=0
fail() { echo "FAIL $1"; failed=1; }
[ $status -eq 0 ] || fail "npq-trace run exited with $status"
grep -q '^NPQ-DONE$' "$sandbox/out" || fail "the page did not finish"

# Every record line names the process that wrote it: the browser's, not the logger's.
pids=$(sed -n 's/^[0-9-]* [0-9:.]* \[\([0-9]*\):[0-9]*\] .*/\1/p' "$sandbox/out" | sort -u)
[ "$(printf '%s\n' "$pids" | grep -c .)" -eq 1 ] || fail "records of one process expected, got: $pids"

expect() {
    if grep -qF -- "$2" "$sandbox/out"; then echo "PASS $1"; else fail "$1: no line with [$2]"; fi
}
# The module's initialisation opens with its own entry record, before the inner function's.
outer=$(grep -n -m1 -F -- "entry NP_Initialize" "$sandbox/out" | cut -d: -f1)
inner=$(grep -n -m1 -F -- "entry Initialize" "$sandbox/out" | cut -d: -f1)
if [ -n "$outer" ] && [ -n "$inner" ] && [ "$outer" -lt "$inner" ]; then
    echo "PASS NP_Initialize entry before Initialize"
else
    fail "NP_Initialize entry (line ${outer:-none}) must come before Initialize's (line ${inner:-none})"
fi
expect "entry record" "entry CScriptablePluginObject::npSelectCertificate"
expect "exit record" "exit CScriptablePluginObject::npSelectCertificate"
expect "parameter record of a method name" "method name: SelectCertificate"
expect "step record with its label" "step CScriptablePluginObject::npGetLastErrorDesc - Check parameters. status 0x00000000"
expect "error record with the composed label" \
    "error [ScriptMethodAdapters.cpp("
expect "error record's reason and status" "CScriptablePluginObject::npSelectCertificate - Check parameter [Reason:"

if [ $failed -ne 0 ]; then
    echo "---- npq-trace output ----"
    head -50 "$sandbox/out"
    cat "$sandbox/err"
fi
exit $failed
