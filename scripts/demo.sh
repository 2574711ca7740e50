#!/bin/sh
# Runs the demo page in npq-browser with the module, in a throw-away platform root, and prints
# what the page logged.
#
# usage: scripts/demo.sh [--screenshot FILE.png] [--keep]
#   NPQ_BUILD_DIR   build folder to use (default: build beside this script's folder)
#   --keep          leave the sandbox folder in place and print its path
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NPQ_BUILD_DIR:-$root/build}
screenshot=
keep=0
while [ $# -gt 0 ]; do
    case $1 in
        --screenshot) screenshot=$(realpath -m "$2"); shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--screenshot FILE.png] [--keep]" >&2; exit 2 ;;
    esac
done

# Build what the demo needs; a no-op when it is up to date.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DNPQ_BROWSER=ON >/dev/null
fi
cmake --build "$build" --target npQuarvex npq-browser -j2 >/dev/null

browser=$build/tools/npq-browser/npq-browser
module_dir=$build/plugin

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/npq-demo.XXXXXX")
if [ $keep -eq 1 ]; then
    echo "sandbox: $sandbox"
else
    trap 'rm -rf "$sandbox"' EXIT
fi
mkdir -p "$sandbox/platform" "$sandbox/home" "$sandbox/cache" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"

# Everything the module reads or writes (registry hives, certificate stores, key containers)
# lives under this platform root.
export NPQ_PLATFORM_ROOT="$sandbox/platform"
export HOME="$sandbox/home" XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/runtime"

page_query=
# ---- Sample certificates -------------------------------------------------------------------
# Import the sample RSA certificate with its key into the current user's "MY" store and the sample
# SM2 certificate into a container of the SM2 provider here, with the project's certificate tool,
# once that tool exists. Then name the SM2 provider(s) for the page's second round:
#   page_query="?sm2=<SM2 provider name>"
# --------------------------------------------------------------------------------------------

set -- "$browser" --plugins "$module_dir" --timeout 60
[ -n "$screenshot" ] && set -- "$@" --screenshot "$screenshot"
echo "Opening demo/index.html in npq-browser"
"$@" "file://$root/demo/index.html$page_query"
[ -n "$screenshot" ] && echo "screenshot: $screenshot"
exit 0
