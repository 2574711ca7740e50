#!/bin/sh
# During step: waits for the certificate picker on the test's display and closes it with a real
# Escape key press.
set -u
. "$(dirname "$0")/picker_windows.sh"
window=$(sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh")
if [ -z "$window" ]; then
    echo "FAIL the picker did not appear"
    exit 1
fi
# No window manager runs on the test's display: give the picker the focus directly, then press the
# key through the XTEST extension as a keyboard would. A press that lands before the window takes
# the focus is lost, so press again until the picker is gone.
for attempt in 1 2 3 4 5; do
    sleep 0.5
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool key Escape
    if gone_within "$window" 20; then
        echo "PASS pressed Escape in the picker (attempt $attempt)"
        exit 0
    fi
done
echo "FAIL the picker stayed open after five Escape presses"
exit 1
