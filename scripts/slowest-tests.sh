#!/usr/bin/env bash
# Prints the ten slowest tests of the last CTest run in a build folder, so that
# the next slow one is seen at once.
set -euo pipefail
costs="${1:-.}/Testing/Temporary/CTestCostData.txt"
[ -f "$costs" ] || exit 0
echo "Ten slowest tests (seconds):"
# Lines are "<name> <runs> <average seconds>" up to a "---" line.
awk '/^---/ { exit } NF == 3 { printf "%9.2f  %s\n", $3, $1 }' "$costs" | sort -rn | head -n 10
