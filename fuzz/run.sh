#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time each, starting from
# the seed corpus under fuzz/corpus/<target>, and prints executions and
# crashes per target. Usage: run.sh <build dir> <seconds per target>
# FUZZ_PROCESSES (default 1) libFuzzer processes run each target at once on
# its one corpus; their executions are summed.
set -uo pipefail

build=${1:?build directory}
seconds=${2:-60}
processes=${FUZZ_PROCESSES:-1}
here=$(cd "$(dirname "$0")" && pwd)
failed=0
# Reports name functions and lines.
export PATH="/usr/lib/llvm-16/bin:$PATH"
summary=()

for binary in "$build"/fuzz/*_fuzz; do
  name=$(basename "$binary" _fuzz)
  work="$build/fuzz-work/$name"
  crashes="$work/crashes"
  mkdir -p "$work/corpus" "$crashes"
  echo "fuzz: $name for ${seconds}s in $processes process(es)" >&2
  rm -f "$work"/run.*.log
  pids=()
  for ((p = 1; p <= processes; p++)); do
    # The grown corpus stays in the build tree; the seeds in the source tree are read only.
    "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
      -timeout=10 -rss_limit_mb=2048 "$work/corpus" "$here/corpus/$name" >"$work/run.$p.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  runs=$(grep -ah '^stat::number_of_executed_units:' "$work"/run.*.log | awk '{sum += $2} END {print sum}')
  found=$(find "$crashes" -type f | wc -l)
  summary+=("$(printf '%-24s %12s executions %4d crashes' "$name" "${runs:-?}" "$found")")
  if ((status != 0 || found > 0)); then
    failed=1
    grep -ah -m1 -A3 'ERROR:\|==ERROR\|runtime error' "$work"/run.*.log >&2 || tail -5 "$work/run.1.log" >&2
  fi
done

printf '%s\n' "${summary[@]}"
exit "$failed"
