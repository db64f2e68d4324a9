#!/usr/bin/env bash
# Prints the ten slowest tests and the ten slowest CTest entries (a suite's
# batch, a fuzz replay) of the last CTest run in a build folder, so that the
# next slow one is seen at once.
set -euo pipefail
build="${1:-.}"
times="$build/Testing/Temporary/test-times"
# Each batch writes "<milliseconds> <executable>:<test>" lines (scripts/run-test-batch.sh).
if compgen -G "$times/*.txt" >/dev/null; then
  echo "Ten slowest tests (seconds):"
  # awk reads its whole input: a reader that stops early (head) would end the
  # sort with SIGPIPE, which pipefail turns into the script's exit.
  cat "$times"/*.txt | sort -rn | awk 'NR <= 10 { printf "%9.2f  %s\n", $1 / 1000, $2 }'
fi
costs="$build/Testing/Temporary/CTestCostData.txt"
[ -f "$costs" ] || exit 0
echo "Ten slowest CTest entries (seconds):"
# Lines are "<name> <runs> <average seconds>" up to a "---" line.
awk '/^---/ { exit } NF == 3 { printf "%9.2f  %s\n", $3, $1 }' "$costs" | sort -rn | awk 'NR <= 10'
