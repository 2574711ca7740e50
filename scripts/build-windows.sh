#!/usr/bin/env bash
# Cross-builds the Windows module with mingw-w64: build-windows.sh [DIR] [cmake options...]
# DIR/win32 holds the shipped i686 npQuarvex.Tolmera.x86.dll, DIR/win64 the x86_64 build that the
# tests run under wine64. The deployment checker runs at build time, so it is built for this
# machine first, in DIR/host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
jobs=${NPQ_JOBS:-$(nproc)}

# NPQ_DEPLOYMENT_CHECK names a checker built already (scripts/test.sh passes the release build's).
check=${NPQ_DEPLOYMENT_CHECK:-}
if [ -z "$check" ]; then
  cmake -S "$root" -B "$dir/host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DNPQ_TESTS=OFF -DNPQ_BENCH=OFF -DNPQ_BROWSER=OFF >/dev/null
  cmake --build "$dir/host" -j "$jobs" --target npq-deployment-check
  check=$dir/host/tools/npq-deployment-check/npq-deployment-check
fi

for flavour in win32:i686-w64-mingw32 win64:x86_64-w64-mingw32; do
  out=$dir/${flavour%%:*}
  cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/${flavour#*:}.cmake" \
    -DNPQ_DEPLOYMENT_CHECK="$check" "$@" >/dev/null
  cmake --build "$out" -j "$jobs"
done
