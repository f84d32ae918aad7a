#!/usr/bin/env bash
# Counts, for one run of each kind the benchmark times, the calls the exe
# itself makes to the service manager, the registry and the process look,
# and the modules loaded into its process, from Wine's relay and loader
# traces (WINEDEBUG=+pid,+relay,+loaddll), beside the same counts for the
# floor program it is measured against.
#   bench/count.sh [EXE_DIR]     (default build/windows, built first)
# KUVO_TOOL names another kuvoproxy.exe to count (a build to compare with).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-}
if [ -z "$bin" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target kuvo_bench >/dev/null
  bin=build/windows
fi
unset WINEPREFIX  # a prefix of its own, whatever the shell had
. scripts/wine-env.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; kuvo_wine_cleanup' EXIT

wine "$bin/kuvo_machine_setup.exe" >/dev/null
wine sc start kuvoservice >/dev/null 2>&1
asked=(manual http://proxy.example.com:8080 -bypass '*.example.com')
wine "$bin/kuvoproxy.exe" "${asked[@]}" -r >/dev/null
printf '{"configType":"manual","proxyUrl":"http://proxy.example.com:8080","proxyBypass":"*.example.com"}\n' \
  >"$work/instance.json"

sc='OpenSCManagerW|OpenServiceW|QueryServiceStatusEx|QueryServiceStatus|QueryServiceConfigW|ControlService|StartServiceW|CloseServiceHandle'
reg='RegOpenKeyExW|RegCreateKeyExW|RegQueryValueExW|RegQueryInfoKeyW|RegSetValueExW|RegDeleteValueW|RegCloseKey'
proc='OpenProcess|GetProcessTimes'
# NAME PROGRAM [ARGUMENTS...]: one traced run, standard input from the instance.
count() {
  local name=$1
  shift
  local trace="$work/trace"
  WINEDEBUG=+pid,+relay,+loaddll wine "$@" <"$work/instance.json" >/dev/null 2>"$trace" || true
  # Calls whose return address lies in the exe's image (loaded at its base).
  local own
  own=$(grep -E ':Call [A-Za-z0-9_]+\.[A-Za-z0-9_]+\(.*ret=14[0-9a-f]{7}$' "$trace" |
    sed -E 's/.*:Call [A-Za-z0-9_]+\.([A-Za-z0-9_]+)\(.*/\1/' || true)
  tally() { grep -xE "$1" <<<"$own" | sort | uniq -c | awk '{printf "%s %s, ", $1, $2}' | sed 's/, $//'; }
  local scCount regCount
  scCount=$(grep -cxE "$sc" <<<"$own" || true)
  regCount=$(grep -cxE 'RegQueryValueExW' <<<"$own" || true)
  local modules
  modules=$(grep -E 'trace:loaddll:build_module Loaded' "$trace" |
    sed -E 's/.*Loaded L"([^"]*)".*/\1/; s/.*\\\\//' | tr '\n' ' ')
  printf '%s\n  service manager: %s calls (%s)\n  registry: %s RegQueryValueExW (%s)\n' \
    "$name" "$scCount" "$(tally "$sc")" "$regCount" "$(tally "$reg")"
  printf '  process: %s\n  modules loaded: %s\n' "$(tally "$proc")" "$modules"
}

tool=${KUVO_TOOL:-$bin/kuvoproxy.exe}
floor="$bin/kuvo_bench_floor.exe"
# The machine holds the asked configuration, and the service runs it, for
# every run but the last two (direct, and its floor, store another).
count "floor view" "$floor" view
count "floor look" "$floor" look
count "view" "$tool" view
count "-check" "$tool" "${asked[@]}" -check
count "-r -check" "$tool" "${asked[@]}" -r -check
count "-r -ifchanged" "$tool" "${asked[@]}" -r -ifchanged
count "dsc test" "$tool" dsc test
count "dsc set" "$tool" dsc set
count "floor direct" "$floor" direct
wine "$tool" "${asked[@]}" >/dev/null
count "direct" "$tool" direct

# view -test through a tinyproxy on a free loopback port to a Python server
# beside it, as bench/run.sh times it, both stopped by their pids.
. bench/loopback.sh
start_loopback_proxy "$work"
trap 'kill "$proxy_pid" "$target_pid" 2>/dev/null; rm -rf "$work"; kuvo_wine_cleanup' EXIT
wine "$tool" manual "http://127.0.0.1:$proxy_port" >/dev/null
count "floor reach" "$floor" reach "http://localhost:$target_port/" "127.0.0.1:$proxy_port"
count "view -test" "$tool" view -test "http://localhost:$target_port/"
