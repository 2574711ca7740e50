#!/bin/bash
# One 32-bit smoke test: smoke32.sh STATE EXE ARGS... runs the i686 EXE under 32-bit Wine in a
# win32 prefix of its own. STATE holds what win32_runnable.sh found at the start of the run
# (smoke32.sh --probe STATE writes it); when it found no way to run 32-bit Wine, the test says why
# and is skipped (77).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} == --probe ]]; then
  "$here/../win32_runnable.sh" --register >"$2.new"
  echo "status $?" >>"$2.new"
  mv "$2.new" "$2"
  cat "$2"
  exit "$(sed -n 's/^status //p' "$2")"
fi
state=$1
shift
[[ -f $state ]] || { echo "smoke32: no probe result in $state" >&2; exit 2; }
status=$(sed -n 's/^status //p' "$state")
if [[ $status != 0 ]]; then
  grep -v '^status ' "$state"
  exit 77
fi
export NPQ_WINE_LOADER=${NPQ_WINE32_LOADER:-/usr/lib/wine/wine} WINEARCH=win32
unset NPQ_WINE_TEMPLATE
exec "$here/../run_under_wine.sh" "$@"
