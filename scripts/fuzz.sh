#!/usr/bin/env bash
# Runs each libFuzzer target of the `fuzz` preset for SECONDS (default 60),
# starting from the committed seed corpus, and fails on any finding. A
# finding is left in build/fuzz/findings/ as crash-*, to become a unit test.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target command_line_fuzzer view_fuzzer password_mask_fuzzer json_reader_fuzzer \
  dsc_resource_fuzzer

mkdir -p build/fuzz/findings
status=0
for target in command_line_fuzzer view_fuzzer password_mask_fuzzer json_reader_fuzzer dsc_resource_fuzzer; do
  work=$(mktemp -d)
  if build/fuzz/$target -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/findings/$target- \
      "$work" $([ -d "fuzz/corpus/$target" ] && echo "fuzz/corpus/$target") >"build/fuzz/$target.log" 2>&1; then
    echo "fuzz $target: ${seconds}s, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "build/fuzz/$target.log" | grep -o '[0-9]*$') inputs, no finding"
  else
    status=1
    echo "fuzz $target: FINDING"
    tail -40 "build/fuzz/$target.log"
  fi
  rm -rf "$work"
done
exit $status
