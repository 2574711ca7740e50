#!/bin/sh
# During step of the token pages: takes the picker's first card (Enter), then answers the token's
# PIN dialog with real key presses as NPQ_PIN_ANSWER says:
#   right             the PIN, Enter
#   wrong-then-right  a wrong PIN, Enter; then, in the dialog that asks again, the PIN, Enter
#   cancel            Escape
#   removed           nothing: the page removes its object, which closes the dialog
# The picker and the PIN dialog share their title; each is told apart as a window not seen before.
set -u
. "$(dirname "$0")/picker_windows.sh"
seen=
# The next window with the picker's title that is not in $seen.
next_window() {
    # shellcheck disable=SC2086
    sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh" ${seen:+--except $seen}
}
# Sends keys (xdotool arguments) once window $1 has the focus: real key presses, as a person types.
answer() {
    window=$1
    shift
    sleep 0.5
    xdotool windowfocus --sync "$window" 2>/dev/null
    xdotool "$@" 2>/dev/null
}

if ! picker=$(next_window); then echo "FAIL the picker did not appear"; exit 1; fi
answer "$picker" key Return
if ! gone_within "$picker" 50; then echo "FAIL the picker stayed open"; exit 1; fi
echo "PASS the picker took Enter"
seen=$picker

if ! dialog=$(next_window); then echo "FAIL the PIN dialog did not appear"; exit 1; fi
echo "PASS the PIN dialog appeared after the picker"
case ${NPQ_PIN_ANSWER:-right} in
    cancel)
        answer "$dialog" key Escape
        gone_within "$dialog" 50 || { echo "FAIL the PIN dialog stayed open after Escape"; exit 1; }
        echo "PASS Escape closed the PIN dialog"
        ;;
    removed)
        gone_within "$dialog" 200 || { echo "FAIL the PIN dialog stayed open after its object was removed"; exit 1; }
        echo "PASS the PIN dialog closed with its object"
        ;;
    wrong-then-right)
        answer "$dialog" type "0${NPQ_TOKEN_PIN}9"
        xdotool key Return 2>/dev/null
        gone_within "$dialog" 50 || { echo "FAIL the PIN dialog stayed open after Enter"; exit 1; }
        seen="$seen $dialog"
        if ! again=$(next_window); then echo "FAIL no second PIN dialog after a wrong PIN"; exit 1; fi
        echo "PASS a wrong PIN is asked again"
        answer "$again" type "$NPQ_TOKEN_PIN"
        xdotool key Return 2>/dev/null
        gone_within "$again" 50 || { echo "FAIL the second PIN dialog stayed open"; exit 1; }
        ;;
    *)
        answer "$dialog" type "$NPQ_TOKEN_PIN"
        xdotool key Return 2>/dev/null
        gone_within "$dialog" 50 || { echo "FAIL the PIN dialog stayed open after Enter"; exit 1; }
        ;;
esac
# One login serves the session: the page's further signatures ask nothing.
sleep 2
seen="$seen ${again:-} $dialog"
for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    case " $seen " in *" $window "*) continue ;; esac
    case $(xdotool getwindowname "$window" 2>/dev/null) in
        "Windows Security" | "Windows 安全") echo "FAIL a further dialog opened: $window"; exit 1 ;;
    esac
done
echo "PASS no further dialog"
