#!/usr/bin/env bash
# usage: expect_beyond_limit.sh GOAL BENCHMARK ARGS...
# Passes when the benchmark's smoke run fails for the one reason asked:
# exit status 1, the goal's line says BEYOND THE SMOKE LIMIT, and no
# benchmark reported an error. Used with --slow, which makes one measured
# path twice as slow, to show that the smoke margin still catches that.
set -uo pipefail
goal=$1
shift
out=$("$@" 2>&1)
rc=$?
if [ "$rc" -eq 77 ]; then
  printf '%s\n' "$out" | tail -n 5
  exit 77  # the benchmark skipped itself (a CPU it has no goal for)
fi
line=$(grep -F -- "$goal:" <<<"$out")
printf '%s\n' "$line"
if [ "$rc" -ne 1 ] || [[ "$line" != *"BEYOND THE SMOKE LIMIT"* ]] ||
  grep -q "a benchmark failed" <<<"$out"; then
  printf '%s\n' "$out" | tail -n 40
  echo "expected exit 1 with \"$goal\" beyond the smoke limit (exit $rc)"
  exit 1
fi
