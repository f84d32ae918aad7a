#!/usr/bin/env bash
# Output that cannot be written is a failure: `view` to a full disk or with
# standard output closed ends with 1; `direct`, which prints nothing, with 0.
# Each case's line goes to the test's own standard output (kept on fd 3),
# never into the stream the case redirects.
#   output_failure_test.sh WINE_RUN KUVOPROXY_EXE KUVO_MACHINE_SETUP_EXE
set -uo pipefail
wine_run=$1
tool=$2
setup=$3
exec 3>&1
python3 "$(dirname "$0")/machine_reading.py" "$wine_run" "$setup" setup >/dev/null ||
  { echo "FAILED: the machine's setup"; exit 1; }

failures=0
expect() {  # expect STATUS DESCRIPTION COMMAND...
  local want=$1 what=$2
  shift 2
  local got=0
  "$@" 3>&- || got=$?
  if [ "$got" -eq "$want" ]; then
    echo "ok: $what: exit status $got" >&3
  else
    echo "FAILED: $what: exit status $got, expected $want" >&3
    failures=$((failures + 1))
  fi
}
expect 0 "direct > /dev/full" "$wine_run" "$tool" direct >/dev/full 2>/dev/null
expect 1 "view > /dev/full" "$wine_run" "$tool" view >/dev/full 2>/dev/null
expect 1 "view with standard output closed" "$wine_run" "$tool" view >&- 2>/dev/null
expect 0 "view to a file that can take it" "$wine_run" "$tool" view >/dev/null 2>&1
[ "$failures" -eq 0 ]
