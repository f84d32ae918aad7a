#!/usr/bin/env bash
# Builds the Windows preset and runs the benchmark in a Wine prefix of its own.
#   bench/run.sh [REPETITIONS] [STOP_DELAY_MS]   (default 15 and 300)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target kuvo_bench >/dev/null
. scripts/wine-env.sh
wine build/windows/kuvo_bench.exe "${1:-15}" "${2:-300}"

# Peak memory: the largest resident set of the process that runs each program
# under Wine, Wine's own share included (hence the empty program beside it).
peak() { /usr/bin/time -f %M wine "$@" 2>&1 >/dev/null | tail -n 1; }
echo "peak resident set under Wine: empty program $(peak build/windows/kuvo_bench_empty.exe) KiB," \
  "kuvoproxy view $(peak build/windows/kuvoproxy.exe view) KiB," \
  "kuvoproxy direct $(peak build/windows/kuvoproxy.exe direct) KiB"
