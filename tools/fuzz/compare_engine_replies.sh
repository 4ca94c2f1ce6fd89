#!/usr/bin/env bash
# Compares two builds of the engine reply by reply: every fuzz input given (folders or files) and
# every engine test, each run through OLD_BUILD and NEW_BUILD; every reply (connection, status,
# body bytes, order) and the statistics after every step must be the same. Tests that exist in
# one build only are listed and left out.
#   tools/fuzz/compare_engine_replies.sh OLD_BUILD NEW_BUILD CORPUS...
set -euo pipefail
old=$1 new=$2
shift 2
work=$(mktemp -d)
for side in old new; do
  build=${!side}
  ENGINE_FUZZ_REPLIES=1 "$build/tests/engine_fuzz_replay" "$@" >"$work/$side.fuzz" 2>/dev/null
  for t in "$build"/tests/engine_*_test; do
    ENGINE_TEST_REPLIES="$work/$side.tests" "$t" >/dev/null 2>&1 || echo "$side: $(basename "$t") failed"
  done
done
status=0
python3 - "$work" <<'PY' || status=$?
import sys
work = sys.argv[1]

def chunks(path, head):
    out, name = {}, None
    for line in open(path):
        if line.startswith(head):
            name = line[len(head):].strip()
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out

failed = False
for kind, head in (("fuzz", "input "), ("tests", "test ")):
    a, b = chunks(f"{work}/old.{kind}", head), chunks(f"{work}/new.{kind}", head)
    common = [n for n in a if n in b]
    replies = sum(1 for n in common for l in a[n] if l.startswith("reply"))
    stats = sum(1 for n in common for l in a[n] if l.startswith("stats"))
    differ = [n for n in common if a[n] != b[n]]
    only = sorted(set(a) ^ set(b))
    print(f"{kind}: {len(common)} compared, {replies} replies and {stats} statistics lines; "
          f"{len(differ)} differ; {len(only)} in one build only")
    for n in only:
        print(f"  only in {'old' if n in a else 'new'}: {n}")
    for n in differ[:10]:
        print(f"  differs: {n}")
    failed = failed or bool(differ)
sys.exit(1 if failed else 0)
PY
[ $status -eq 0 ] && rm -rf "$work" || echo "outputs in $work"
exit $status
