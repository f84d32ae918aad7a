#!/usr/bin/env bash
# Runs the Windows tests (the windows preset's ctest) RUNS times in a row, in
# a Wine prefix of its own, while 1 in N of the kuvo_machine_setup.exe runs
# that read the machine (the key, the service's state and log) end at once
# with 1 and no output, as Wine processes were seen to end under load, and
# while busy loops keep twice the cores busy. Stops at the first run that
# fails; each whole run passed is counted.
#   scripts/lost-readings-test.sh [RUNS [CTEST_REGEX]]    default 10, every test
# KUVO_LOST_READINGS=N   1 in N readings lost (default 6)
# KUVO_CPUS=LIST         the cores (taskset's list) that the tests and the
#                        load run on, such as 9-14 (default every core)
# build/windows must hold the test build (cmake --build --preset windows).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
pattern=${2:-}
cpus=${KUVO_CPUS:-0-$(($(nproc) - 1))}
if [ -z "${KUVO_PINNED:-}" ]; then
  KUVO_PINNED=1 exec taskset -c "$cpus" "$0" "$@"
fi
cores=$(taskset -cp $$ | awk -F': ' '{ print $2 }' | tr ',' '\n' |
  awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }')
jobs=$((cores < 8 ? cores : 8))

busy=()
stop_load() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
unset WINEPREFIX  # a prefix of its own, whatever the shell had
. scripts/wine-env.sh
trap 'stop_load; kuvo_wine_cleanup' EXIT
for _ in $(seq $((2 * cores))); do
  (exec sh -c 'while :; do :; done') &
  busy+=($!)
done
echo "load: ${#busy[@]} busy loops on cores $cpus; 1 in ${KUVO_LOST_READINGS:-6} readings lost"

export KUVO_TEST_LOST_READINGS=${KUVO_LOST_READINGS:-6}
passed=0
for run in $(seq "$runs"); do
  started=$(date +%s)
  status=0
  ctest --preset windows -j "$jobs" --output-on-failure ${pattern:+-R "$pattern"} \
    >"build/windows/lost-readings-run-$run.log" 2>&1 || status=$?
  ended=$(date +%s)
  tail -n 3 "build/windows/lost-readings-run-$run.log" | grep -v '^$' || true
  if [ "$status" -ne 0 ]; then
    grep -E '\*\*\*Failed|FAILED|could not read' "build/windows/lost-readings-run-$run.log" | head -n 20 || true
    echo "run $run FAILED after $((ended - started)) s: build/windows/lost-readings-run-$run.log"
    echo "$passed of $runs whole runs passed"
    exit 1
  fi
  taken=$(grep -c '^note: .* read again' build/windows/Testing/Temporary/LastTest.log || true)
  passed=$((passed + 1))
  echo "run $run passed in $((ended - started)) s ($taken readings taken again)"
done
echo "$passed of $runs whole runs passed"
