#!/bin/sh
# SignMsgPKCS7 over a 1 KiB text, and GetLastErrorDesc as the bare round trip, through the browser
# extension and npq-host in Chromium (or Firefox) beside the same calls through the plug-in in npq-browser; the
# means of 200 calls each, from the same page (tests/browser/pages/bench.html) on the same sample
# certificate. A figure, not a test.
#
# usage: scripts/extension-bench.sh [BUILD_DIR [chromium|firefox]]
#   BUILD_DIR defaults to build/release (built with the tests); the browser to chromium.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
browser=${2:-chromium}
ctest --test-dir "$build" -R '^browser\.npm_ci$' >/dev/null
NPQ_BROWSER_ONLY=bench NPQ_BENCH_BROWSER="$build/tools/npq-browser/npq-browser" NPQ_BENCH_PLUGINS="$build/plugin" \
    sh "$root/tests/browser/run.sh" "$browser" "$build/tools/npq-host/npq-host" "$build/extension" \
    "$build/tests/browser/node/node_modules" "$build/tools/npq-cert/npq-cert" "$build/tools/npq-install/npq-install" |
    grep '^BENCH '
