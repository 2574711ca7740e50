#!/usr/bin/env bash
# Everything CI runs: installs what is missing, then builds and tests four flavours —
# the regular build (unit, integration and end-to-end tests in the real browser engine, the extension
# and npq-host in Debian's chromium and firefox-esr), the
# Windows module (cross-built; its tests under Wine), AddressSanitizer + UndefinedBehaviorSanitizer,
# and the libFuzzer targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${NPQ_BUILD_ROOT:-$root/build}
fuzz_seconds=${NPQ_FUZZ_SECONDS:-30}

"$root/scripts/install-deps.sh"

echo "== regular build and tests"
"$root/scripts/build.sh" "$out/release"
ctest --test-dir "$out/release" --output-on-failure -j 2 --timeout 300

echo "== Windows module (mingw-w64): the i686 DLL's PE check; the Windows tests of the i686 build under 32-bit Wine, of the x86_64 build under wine64"
NPQ_DEPLOYMENT_CHECK="$out/release/tools/npq-deployment-check/npq-deployment-check" \
  "$root/scripts/build-windows.sh" "$out"
ctest --test-dir "$out/win32" --output-on-failure -j 2 --timeout 300
ctest --test-dir "$out/win64" --output-on-failure -j 2 --timeout 300

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$out/sanitize" -DNPQ_SANITIZE=ON -DNPQ_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$out/sanitize" --output-on-failure -j 2 --timeout 600

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$out/fuzz" -DNPQ_FUZZ=ON -DNPQ_TESTS=OFF -DNPQ_BENCH=OFF -DNPQ_BROWSER=OFF
"$root/scripts/fuzz.sh" "$out/fuzz" "$fuzz_seconds"

echo "== benchmarks build and run once"
"$out/release/bench/npq_bench" --benchmark_min_time=0.01 >/dev/null
"$out/release/bench/npq_signing_bench" --benchmark_min_time=0.01 >/dev/null
"$out/release/bench/npq_ui_bench" --benchmark_min_time=0.01 >/dev/null
"$out/release/bench/npq_host_bench" --benchmark_min_time=0.01 >/dev/null
"$out/release/bench/npq_token_bench" --benchmark_min_time=0.01 >/dev/null
echo "all checks passed"
