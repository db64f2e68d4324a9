#!/usr/bin/env bash
# Runs every benchmark of a bench build; each prints its ratio and goal line.
#   bench/run-all.sh <build folder> [extra arguments for every benchmark]
# Every benchmark runs even when one fails; the exit status says whether any did.
set -uo pipefail
build=${1:?build folder}
shift
failed=()
found=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  if ! "$b" "$@"; then
    echo "!! $(basename "$b") failed"
    failed+=("$(basename "$b")")
  fi
done
if [ "$found" -eq 0 ]; then
  echo "no benchmarks in $build/bench" >&2
  exit 1
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
