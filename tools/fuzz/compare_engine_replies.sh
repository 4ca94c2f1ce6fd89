#!/usr/bin/env bash
# Compares two builds of the engine reply by reply: every fuzz input given (folders or files) and
# every engine test, each run through OLD_BUILD and NEW_BUILD; every reply (connection, status,
# body bytes, order) and the statistics after every step must be the same.
#   tools/fuzz/compare_engine_replies.sh OLD_BUILD NEW_BUILD CORPUS...
set -euo pipefail
old=$1 new=$2
shift 2
work=$(mktemp -d)
status=0
for side in old new; do
  build=${!side}
  ENGINE_FUZZ_REPLIES=1 "$build/tests/engine_fuzz_replay" "$@" >"$work/$side.fuzz" 2>/dev/null
  for t in "$build"/tests/engine_*_test; do
    ENGINE_TEST_REPLIES="$work/$side.tests" "$t" >/dev/null 2>&1 || echo "$side: $(basename "$t") failed"
  done
done
for kind in fuzz tests; do
  replies=$(grep -c '^reply' "$work/old.$kind" || true)
  steps=$(grep -c '^stats' "$work/old.$kind" || true)
  if cmp -s "$work/old.$kind" "$work/new.$kind"; then
    echo "$kind: same $replies replies and $steps statistics lines"
  else
    echo "$kind: the builds differ"; diff "$work/old.$kind" "$work/new.$kind" | head -20
    status=1
  fi
done
[ $status -eq 0 ] && rm -rf "$work" || echo "outputs in $work"
exit $status
