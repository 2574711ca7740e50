#!/usr/bin/env bash
# Renders the Windows picker under Wine with three sample certificates (one English, two Chinese
# names), the pointer on the second card, on a private Xvfb, in English and in Chinese:
# docs/picker-windows-en.png and docs/picker-windows-zh.png.
#   scripts/picker-screenshots-windows.sh [build dir of scripts/build-windows.sh, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
win64=$build/win64
[ -f "$win64/CMakeCache.txt" ] || "$root/scripts/build-windows.sh" "$build"
cmake --build "$win64" --target npq_picker_wine_test npQuarvex
mkdir -p "$root/docs"
work=$(mktemp -d /tmp/npq-picker-pictures.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A prefix set up as a desktop shows the dialog: Wine draws the caption itself (no window manager
# runs on the Xvfb), the cards' face is the system's CJK sans face, and tool tips and menus neither
# fade nor cast shadows.
loader=${NPQ_WINE_LOADER:-/usr/lib/wine/wine64}
"$root/tests/windows/run_under_wine.sh" --make-template "$work/template" >/dev/null
export WINEPREFIX=$work/template WINEDEBUG=-all
"$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
"$loader" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' /t REG_SZ \
  /d 'Noto Sans CJK SC' /f >/dev/null
"$loader" reg add 'HKCU\Control Panel\Desktop' /v UserPreferencesMask /t REG_BINARY /d 9e26038012000000 /f \
  >/dev/null
"$(dirname "$loader")/wineserver" -w
unset WINEPREFIX

for language in en zh; do
  locale=()
  [[ $language == zh ]] && locale=(NPQ_WINE_LOCALE=zh_CN.UTF-8)
  env "${locale[@]}" NPQ_PICKER_PICTURE="$work/$language.xwd" NPQ_WINE_TEMPLATE="$work/template" \
    "$root/tests/windows/picker/with_xvfb.sh" "$root/tests/windows/run_under_wine.sh" \
    "$win64/tests/windows/picker/npq_picker_wine_test.exe" \
    --gtest_also_run_disabled_tests --gtest_filter=WinePicker.DISABLED_Picture >"$work/$language.log" 2>&1 ||
    { cat "$work/$language.log" >&2; exit 1; }
  # The dialog's rectangle of the root window's XWD, as an RGB PNG.
  python3 - "$work/$language.xwd" "$(cat "$work/$language.xwd.rect")" "$root/docs/picker-windows-$language.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
f = struct.unpack(">25I", data[:100])
header, msb_first, bpp, stride, masks, colours = f[0], f[7], f[11] // 8, f[12], f[14:17], f[19]
pixels = data[header + colours * 12:]
left, top, right, bottom = (int(v) for v in sys.argv[2].split())
def channel(value, mask):
    while mask and not mask & 1:
        mask >>= 1
        value >>= 1
    return value & 0xFF
rows = []
for y in range(top, bottom):
    row = bytearray(b"\0")
    for x in range(left, right):
        raw = pixels[y * stride + x * bpp:y * stride + (x + 1) * bpp]
        value = int.from_bytes(raw, "big" if msb_first else "little")
        row += bytes(channel(value, m) for m in masks)
    rows.append(bytes(row))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", right - left, bottom - top, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[3], "wb").write(png)
PY
done
echo "wrote docs/picker-windows-en.png and docs/picker-windows-zh.png"
