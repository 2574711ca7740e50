#!/bin/sh
# Prints the window id of the certificate picker on $DISPLAY ("Windows Security" or "Windows 安全")
# once it is shown, or nothing after 60 seconds (a loaded machine starts the browser slowly). xdotool's --name search misses titles outside
# Latin-1, so the visible windows are listed and their names compared here.
tries=0
while [ $tries -lt 600 ]; do
    for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        case $(xdotool getwindowname "$window" 2>/dev/null) in
            "Windows Security" | "Windows 安全") echo "$window"; exit 0 ;;
        esac
    done
    sleep 0.1
    tries=$((tries + 1))
done
exit 1
