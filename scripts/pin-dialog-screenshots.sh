#!/usr/bin/env bash
# Renders the PIN dialog of a token (after a wrong PIN, few tries left, four digits typed) under a
# private Xvfb, in English and in Chinese: docs/pin-dialog-en.png and docs/pin-dialog-zh.png.
#   scripts/pin-dialog-screenshots.sh [build dir, default build/dev]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ui_pin_screenshot
mkdir -p "$root/docs"
tool=$build/tests/ui/ui_pin_screenshot
LANGUAGE=en_US LANG=C.UTF-8 "$tool" "$root/docs/pin-dialog-en.png" "Tolmera Bank Token" "Alice Johnson"
LANGUAGE=zh_CN LANG=C.UTF-8 "$tool" "$root/docs/pin-dialog-zh.png" "中国测试银行 USB Key" "张伟"
echo "wrote docs/pin-dialog-en.png and docs/pin-dialog-zh.png"
