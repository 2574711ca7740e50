#!/bin/sh
# During step: answers two pickers in a row with keys sent to the picker's own window, as
# accessibility and remote-control tools send them (xdotool key --window): Down, Enter in the
# first, and again in the second, which must stay open by itself until then.
set -u
. "$(dirname "$0")/picker_windows.sh"
previous=
# Waits for a picker other than the previous one; prints its window id.
next_picker() {
    # shellcheck disable=SC2086
    sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh" ${previous:+--except $previous}
}
if ! window=$(next_picker); then echo "FAIL the first picker did not appear"; exit 1; fi
# No window manager runs on the test's display: the picker takes the focus itself once shown.
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --window "$window" Down Return 2>/dev/null
if ! gone_within "$window" 50; then echo "FAIL the first picker stayed open"; exit 1; fi
echo "PASS the first picker took Down, Enter"
previous=$window

if ! window=$(next_picker); then echo "FAIL the second picker did not appear"; exit 1; fi
# Longer than the keyboard's repeat delay: a key left down by the first answer would repeat by now.
sleep 1.5
if ! xdotool getwindowname "$window" >/dev/null 2>&1; then
    echo "FAIL the second picker ended before any input"
    exit 1
fi
echo "PASS the second picker waited for its own input"
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --window "$window" Down Return 2>/dev/null
if ! gone_within "$window" 50; then echo "FAIL the second picker stayed open"; exit 1; fi
echo "PASS the second picker took Down, Enter"
