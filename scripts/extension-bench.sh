#!/bin/sh
# SignMsgPKCS7 over a 1 KiB text, and GetLastErrorDesc as the bare round trip, through the browser
# extension and npq-host in Chromium beside the same calls through the plug-in in npq-browser; the
# medians of 200 calls each, from the same page (tests/browser/pages/bench.html) on the same sample
# certificate. A figure, not a test.
#
# usage: scripts/extension-bench.sh [BUILD_DIR]     (default build/release, built with the tests)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
ctest --test-dir "$build" -R '^browser\.npm_ci$' >/dev/null
NPQ_BROWSER_ONLY=bench NPQ_BENCH_BROWSER="$build/tools/npq-browser/npq-browser" NPQ_BENCH_PLUGINS="$build/plugin" \
    sh "$root/tests/browser/run.sh" chromium "$build/tools/npq-host/npq-host" "$build/extension" \
    "$build/tests/browser/node/node_modules" "$build/tools/npq-cert/npq-cert" "$build/tools/npq-install/npq-install" |
    grep '^BENCH '
