#!/usr/bin/env bash
# One fuzz target for a bounded time:
#   run_target.sh <fuzzer> <seeds> <work corpus> <seconds> <longest input>
# FUZZ_SECONDS in the environment overrides <seconds>. Prints the executions; on a finding,
# the fuzzer's report (the crashing input is saved beside the work corpus).
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=${FUZZ_SECONDS:-$4} max_len=$5
mkdir -p "$work"
log="$work.log"
status=0
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -max_len="$max_len" -artifact_prefix="$work-" \
  "$work" "$seeds" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "$(basename "$fuzzer"): ${runs:-?} executions in ${seconds} s, corpus $(ls "$work" | wc -l) inputs"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
fi
exit "$status"
