#!/usr/bin/env bash
# Runs a batch of GoogleTest tests (one test suite, usually) in one process,
# so that a batch pays one process start instead of one per test.
#
#   run-test-batch.sh <test executable> <gtest filter>
#
# gtest prints each test's own result. When the process dies before the batch
# is done (a sanitizer abort, a crash, a signal), the test that was running is
# named and the tests after it run on in a new process. When every test passed
# but the process still failed (a leak found at exit, say), each test runs
# again alone so that the one at fault is named. The exit status is non-zero
# when any test failed or died.
#
# With QV_TEST_TIMES_DIR set, each test's time is written there, one
# "<milliseconds> <executable>:<test>" line per test, for scripts/slowest-tests.sh.
set -uo pipefail

exe="$1"
filter="$2"
name="$(basename "$exe")"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

passed_line='^\[       OK \] ([^ ]+) \(([0-9]+) ms\)'
ended_line='^\[  (FAILED|SKIPPED) \] ([^ ]+) \(([0-9]+) ms\)'
finished_line='^\[==========\] [0-9]+ tests? from .* ran\.'

times=""
if [ -n "${QV_TEST_TIMES_DIR:-}" ]; then
  mkdir -p "$QV_TEST_TIMES_DIR"
  times="$QV_TEST_TIMES_DIR/$name.$(printf '%s' "$filter" | tr -c 'A-Za-z0-9_.-' '_').txt"
  : >"$times"
fi

# Runs the tests the filter selects; sets `finished` (the run reached its end)
# and `status`; the output goes to stdout and to $log.
run() {
  "$exe" --gtest_filter="$1" --gtest_color=no 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  finished=0
  grep -Eq "$finished_line" "$log" && finished=1
  while read -r test; do faults+=("$test failed"); done \
    < <(sed -nE 's/^\[  FAILED  \] ([^ ]+) \([0-9]+ ms\)$/\1/p' "$log")
  if [ -n "$times" ]; then
    sed -nE "s/$passed_line/\\2 $name:\\1/p; s/$ended_line/\\3 $name:\\2/p" "$log" >>"$times"
  fi
}

# The tests the filter selects, in the order gtest runs them.
selected_tests() {
  "$exe" --gtest_filter="$1" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    /^  /   { print suite $1 }'
}

# The test that started and did not end in the last run.
died_in() {
  awk '
    /^\[ RUN      \] / { running = $4 }
    /^\[       OK \] / || /^\[  FAILED  \] / || /^\[  SKIPPED \] / { if ($4 == running) running = "" }
    END { print running }' "$log"
}

failed=0
faults=()
pending="$filter"
while [ -n "$pending" ]; do
  run "$pending"
  [ "$finished" = 1 ] && break
  failed=1
  victim="$(died_in)"
  if [ -z "$victim" ]; then
    echo "run-test-batch: $name died (status $status) outside any test"
    break
  fi
  faults+=("$victim died (status $status)")
  echo "run-test-batch: $victim died (status $status); the rest of the batch runs in a new process"
  # The tests listed after the one that died have not run yet.
  rest="$(selected_tests "$pending" | awk -v victim="$victim" 'seen { print } $0 == victim { seen = 1 }' | paste -sd:)"
  pending="$rest"
done

if [ "$finished" = 1 ] && [ "$status" != 0 ]; then
  failed=1
  if ! grep -Eq '^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$' "$log"; then
    echo "run-test-batch: every test passed but the process failed (status $status); running each test alone to find the one at fault"
    for test in $(selected_tests "$pending"); do
      "$exe" --gtest_filter="$test" --gtest_color=no >"$log" 2>&1
      single=$?
      if [ "$single" != 0 ]; then
        cat "$log"
        faults+=("$test failed on its own (status $single)")
        echo "run-test-batch: $test failed on its own"
      fi
    done
  fi
fi

if [ "${#faults[@]}" -gt 0 ]; then
  echo "run-test-batch: in $name:"
  printf '  %s\n' "${faults[@]}"
fi
exit "$failed"
