#!/usr/bin/env bash
# Builds the Windows preset and runs the benchmark in a Wine prefix of its own.
#   bench/run.sh [REPETITIONS] [STOP_DELAY_MS]   (default 15 and 300)
# KUVO_TOOL names another build's kuvoproxy.exe to time against the same floors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target kuvo_bench >/dev/null
unset WINEPREFIX  # a prefix of its own, whatever the shell had
. scripts/wine-env.sh

# A proxy and a target on this machine for `view -test`, stopped by their
# pids at the end.
. bench/loopback.sh
servers=$(mktemp -d)
start_loopback_proxy "$servers"
trap 'kill "$proxy_pid" "$target_pid" 2>/dev/null; rm -rf "$servers"; kuvo_wine_cleanup' EXIT
tool=()
if [ -n "${KUVO_TOOL:-}" ]; then tool=("$(winepath -w "$KUVO_TOOL")"); fi
wine build/windows/kuvo_bench.exe "${1:-15}" "${2:-300}" "http://localhost:$target_port/" \
  "127.0.0.1:$proxy_port" "${tool[@]}"

# Peak memory: the largest resident set of the process that runs each program
# under Wine, Wine's own share included (hence the empty program beside it).
peak() { /usr/bin/time -f %M wine "$@" 2>&1 >/dev/null | tail -n 1; }
echo "peak resident set under Wine: empty program $(peak build/windows/kuvo_bench_empty.exe) KiB," \
  "kuvoproxy view $(peak "${KUVO_TOOL:-build/windows/kuvoproxy.exe}" view) KiB," \
  "kuvoproxy direct $(peak "${KUVO_TOOL:-build/windows/kuvoproxy.exe}" direct) KiB"
