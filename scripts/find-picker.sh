#!/bin/sh
# Prints the window id of the certificate picker on $DISPLAY ("Windows Security" or "Windows 安全";
# the token PIN dialog has the same title) once it is shown, or nothing after 60 seconds (a loaded
# machine starts the browser slowly). With --except, windows of the ids that follow are passed over,
# so a caller finds the next dialog after those it has seen. xdotool's --name search misses titles
# outside Latin-1, so the visible windows are listed and their names compared here.
#
# usage: scripts/find-picker.sh [--except ID...]
except=
if [ "${1:-}" = --except ]; then
    shift
    except=" $* "
fi
tries=0
while [ $tries -lt 600 ]; do
    for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        case $except in *" $window "*) continue ;; esac
        case $(xdotool getwindowname "$window" 2>/dev/null) in
            "Windows Security" | "Windows 安全") echo "$window"; exit 0 ;;
        esac
    done
    sleep 0.1
    tries=$((tries + 1))
done
exit 1
