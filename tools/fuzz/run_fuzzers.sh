#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS each, from its seed corpus (copied, so that the
# repository's corpus only grows by hand); any crash, leak or sanitizer finding fails the run.
set -euo pipefail
dir=$1
seconds=${2:-60}
status=0
for target in "$dir"/*_fuzz; do
  name=$(basename "$target")
  seeds=$(cat "$dir/$name.corpus")
  work=$(mktemp -d)
  cp "$seeds"/* "$work"/ 2>/dev/null || true
  echo "-- $name: ${seconds}s from $(ls "$seeds" | wc -l) seeds"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" \
      >"$work.log" 2>&1; then
    status=1
    tail -n 60 "$work.log"
    echo "-- $name found a fault; reproducer in $work"
  else
    grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "$work.log" || true
  fi
done
exit $status
