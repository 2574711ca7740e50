#!/bin/sh
# During step: waits for the certificate picker on the test's display and closes it with a real
# Escape key press.
set -eu
window=$(sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh")
if [ -z "$window" ]; then
    echo "FAIL the picker did not appear"
    exit 1
fi
sleep 0.5
# No window manager runs on the test's display: give the picker the focus directly, then press the
# key through the XTEST extension as a keyboard would.
xdotool windowfocus --sync "$window"
xdotool key Escape
echo "PASS pressed Escape in the picker"
