#!/bin/bash
# with_xvfb.sh COMMAND ARGS...: runs the command with a private Xvfb named in NPQ_WINE_DISPLAY
# (the Wine runner's display), 1280 x 1080 so that the picker's row rule shows 7 of 10 cards.
set -u
dir=$(mktemp -d /tmp/npq-xvfb.XXXXXX) || exit 2
exec 9>"$dir/display"
Xvfb -displayfd 9 -screen 0 1280x1080x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
xvfb=$!
exec 9>&-
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  [[ -s $dir/display ]] && break
  sleep 0.1
done
if [[ ! -s $dir/display ]]; then
  echo "with_xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 2
fi
export NPQ_WINE_DISPLAY=:$(head -n1 "$dir/display")
"$@"
