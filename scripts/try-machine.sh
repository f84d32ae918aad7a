#!/usr/bin/env bash
# Makes a Wine prefix into a test machine for trying kuvoproxy by hand, as
# docs/trying-it.md does on Debian: QEZ HRN's configuration key and a
# stand-in kuvoservice (the end-to-end tests' test service, stopped). It
# builds the test programs into build/windows first; the service runs from
# there, so keep that folder while you try.
#   scripts/try-machine.sh PREFIX      such as ~/kuvoproxy-try (made when missing)
# Then open the machine's console with
#   WINEDEBUG=-all WINEPREFIX=PREFIX wine cmd
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/try-machine.sh PREFIX" >&2; exit 2; }
prefix=$(realpath -m -- "$1")
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target kuvo_machine_setup kuvo_test_service
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Let the first boot end completely (else its second service manager loses
  # services registered next).
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w </dev/null >/dev/null 2>&1
fi
python3 tests/e2e/machine_reading.py wine build/windows/kuvo_machine_setup.exe setup
echo "the test machine is $prefix (its C:\\ is $prefix/drive_c); its console:"
echo "  WINEDEBUG=-all WINEPREFIX=$prefix wine cmd"
