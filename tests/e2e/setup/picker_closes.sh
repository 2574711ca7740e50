#!/bin/sh
# During step: waits for the certificate picker on the test's display and then for it to close by
# itself, without any input. A picker still open after 30 seconds is closed with Escape so that the
# browser can end, and the step fails.
set -u
. "$(dirname "$0")/picker_windows.sh"
window=$(sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh")
if [ -z "$window" ]; then
    echo "FAIL the picker did not appear"
    exit 1
fi
if gone_within "$window" 300; then
    echo "PASS the picker closed without input"
    exit 0
fi
echo "FAIL the picker stayed open"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key Escape
exit 1
