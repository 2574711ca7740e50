#!/bin/bash
# expect_run.sh STATUS PATTERN COMMAND...: runs COMMAND and succeeds when it ends with STATUS (one
# status, or several separated by "|") and its output (both streams) matches the extended regular
# expression PATTERN.
status=$1 pattern=$2
shift 2
output=$("$@" 2>&1)
rc=$?
printf '%s\n' "$output"
if ! grep -qx "$rc" <<<"${status//|/$'\n'}"; then
  echo "expect_run: status $rc, expected $status" >&2
  exit 1
fi
if ! grep -Eq "$pattern" <<<"$output"; then
  echo "expect_run: output does not match /$pattern/" >&2
  exit 1
fi
