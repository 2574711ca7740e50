#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
dir=$1
seconds=${2:-30}
shopt -s nullglob
targets=("$dir"/fuzz/fuzz_*)
status=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus=$(mktemp -d)
  echo "-- $name"
  if ! "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$dir/fuzz/$name-" "$corpus" > "$dir/fuzz/$name.log" 2>&1; then
    tail -40 "$dir/fuzz/$name.log"
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
