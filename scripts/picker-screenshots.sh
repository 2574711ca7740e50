#!/usr/bin/env bash
# Renders the certificate picker with three sample certificates (one English, two Chinese names)
# under a private Xvfb, in English and in Chinese: docs/picker-en.png and docs/picker-zh.png.
#   scripts/picker-screenshots.sh [build dir, default build/dev]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target ui_picker_screenshot
mkdir -p "$root/docs"
tool=$build/tests/ui/ui_picker_screenshot
LANGUAGE=en_US LANG=C.UTF-8 "$tool" "$root/docs/picker-en.png"
LANGUAGE=zh_CN LANG=C.UTF-8 "$tool" "$root/docs/picker-zh.png"
echo "wrote docs/picker-en.png and docs/picker-zh.png"
