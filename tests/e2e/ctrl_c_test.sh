#!/usr/bin/env bash
# Runs kuvo_ctrl_c_test.exe on a console of its own, where Ctrl+C reaches
# every process of the console.
#   ctrl_c_test.sh WINE_RUN KUVO_CTRL_C_TEST_EXE [ARGUMENT...]
set -euo pipefail
. "$(dirname "$0")/pty.sh"
screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
status=0
on_console "$screen" "$@" || status=$?
tr -d '\r' <"$screen"
exit "$status"
