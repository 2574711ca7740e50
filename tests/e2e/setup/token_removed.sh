#!/bin/sh
# During step of the token-removed page: takes the picker's first card (the token's), then deletes
# the token's folder, as pulling the token out leaves the slot without it.
set -u
. "$(dirname "$0")/picker_windows.sh"
if ! picker=$(sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh"); then echo "FAIL the picker did not appear"; exit 1; fi
sleep 0.5
xdotool windowfocus --sync "$picker" 2>/dev/null
xdotool key Return 2>/dev/null
if ! gone_within "$picker" 50; then echo "FAIL the picker stayed open"; exit 1; fi
rm -rf "$1"/softhsm/tokens/*
echo "PASS the token's folder is gone after the selection"
# No PIN dialog for a token that is gone.
sleep 4
if window=$(timeout 1 sh "$NPQ_SOURCE_DIR/scripts/find-picker.sh" --except "$picker"); then
    echo "FAIL a dialog opened for a token that is gone: $window"
    exit 1
fi
echo "PASS no PIN dialog"
