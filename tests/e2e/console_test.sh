#!/usr/bin/env bash
# On a console (here Wine's, on a pseudo-terminal) text reaches the screen as
# Unicode: a refused argument with non-ASCII letters is shown as typed.
#   console_test.sh WINE_RUN KUVOPROXY_EXE
set -euo pipefail
wine_run=$1
tool=$2
screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
status=0
script -qec "'$wine_run' '$tool' direct -bücher€" "$screen" </dev/null >/dev/null 2>&1 || status=$?
if [ "$status" -ne 255 ]; then
  echo "exit status $status, expected 255"
  exit 1
fi
for expected in "Unknown extra argument" "-bücher€"; do
  # The first line is script's own header, which quotes the command.
  if ! sed 1d "$screen" | grep -qF -- "$expected"; then
    echo "the console does not show: $expected"
    cat -v "$screen"
    exit 1
  fi
done
echo "console shows: Unknown extra argument -bücher€"
