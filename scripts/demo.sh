#!/usr/bin/env bash
# Builds kuvoproxy.exe and runs it in a throwaway Wine prefix in which the
# configuration key exists and a stand-in kuvoservice is registered: stores a
# manual proxy configuration, then shows it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target kuvoproxy kuvo_test_service kuvo_machine_setup
. scripts/wine-env.sh

bin=$(pwd)/build/windows
wine "$bin/kuvo_machine_setup.exe"

run() {
  echo "> kuvoproxy $*"
  status=0
  wine "$bin/kuvoproxy.exe" "$@" || status=$?
  echo "(exit status $status)"
  echo
}
run manual http://proxy.example.com:8080 -bypass '*.example.com;<local>' -r
run view
