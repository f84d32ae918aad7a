#!/usr/bin/env bash
# Builds kuvoproxy.exe and runs it in a throwaway Wine prefix in which the
# configuration key exists and a stand-in kuvoservice is registered: stores a
# manual proxy configuration, shows it, checks it, runs the same again with
# -ifchanged (which leaves it as it is), checks that the service runs it
# (-r -check), checks another one, and shows it as JSON.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target kuvoproxy kuvo_test_service kuvo_machine_setup
unset WINEPREFIX  # a prefix of its own, whatever the shell had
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
run manual http://proxy.example.com:8080 -bypass '*.example.com;<local>' -check
run manual http://proxy.example.com:8080 -bypass '*.example.com;<local>' -r -ifchanged
run manual http://proxy.example.com:8080 -bypass '*.example.com;<local>' -r -check
run manual http://proxy.example.com:3128 -check
run view -json
