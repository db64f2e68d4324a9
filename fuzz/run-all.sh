#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while each, starting from a
# copy of its seed corpus (the committed corpus is never written to).
#   fuzz/run-all.sh <build folder> <seconds per target> [target...]
# A target whose per-input leak check libFuzzer turned off (inputs keep
# memory between them) fails too, and is named.
# An input that crashes, leaks, runs past the per-input limit (fuzz/input-seconds,
# the replay's alarm too) or makes the process hold 2 GB lands in
# <build folder>/fuzz-findings/<target>/; the script lists each finding there
# with the command that copies it into the corpus, which goes into the
# repository together with the fix. Every target runs even after one fails;
# the exit status says whether any did.
set -uo pipefail
build=${1:?build folder}
seconds=${2:-60}
shift 2 || true
here=$(cd "$(dirname "$0")" && pwd)
input_seconds=$(head -n 1 "$here/input-seconds")
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
failed=()
for t in "${targets[@]}"; do
  work="$build/fuzz-work/$t"
  findings="$build/fuzz-findings/$t"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  if [ -d "$here/corpus/$t" ]; then cp "$here/corpus/$t"/* "$work"/ 2>/dev/null || true; fi
  echo "== $t: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/$t" -max_total_time="$seconds" -timeout="$input_seconds" -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" > "$build/fuzz-work/$t.log" 2>&1; then
    echo "!! $t failed; log: $build/fuzz-work/$t.log; inputs: $findings/"
    tail -n 40 "$build/fuzz-work/$t.log"
    failed+=("$t")
  elif grep -q 'disabled leak detection after every mutation' "$build/fuzz-work/$t.log"; then
    # libFuzzer stops checking each input for leaks when inputs keep leaving
    # memory behind that is still reachable (state that grows across inputs):
    # a leak after that is only found at exit, if at all.
    echo "!! $t: libFuzzer turned its per-input leak check off (memory kept between inputs); log: $build/fuzz-work/$t.log"
    grep -A2 'disabled leak detection' "$build/fuzz-work/$t.log"
    failed+=("$t")
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-work/$t.log" | tr '\n' ' '
    echo
  fi
done
# Findings of this run and of earlier ones still in the build folder.
for t in "${targets[@]}"; do
  for f in "$build/fuzz-findings/$t"/*; do
    [ -f "$f" ] || continue
    echo "finding of $t: $f"
    echo "  into the corpus (with its fix): cp '$f' '$here/corpus/$t/$(basename "$f").bin'"
  done
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "every fuzz target ran clean"
