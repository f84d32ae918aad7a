#!/usr/bin/env bash
# On a console (here Wine's, on a pseudo-terminal) text reaches the screen as
# Unicode: a refused argument with non-ASCII letters is shown as typed.
#   console_test.sh WINE_RUN KUVOPROXY_EXE
set -euo pipefail
. "$(dirname "$0")/pty.sh"
screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
status=0
on_console "$screen" "$1" "$2" direct -bücher€ || status=$?
if [ "$status" -ne 255 ]; then
  echo "exit status $status, expected 255"
  exit 1
fi
for expected in "Unknown extra argument" "-bücher€"; do
  if ! grep -qF -- "$expected" "$screen"; then
    echo "the console does not show: $expected"
    cat -v "$screen"
    exit 1
  fi
done
echo "console shows: Unknown extra argument -bücher€"
