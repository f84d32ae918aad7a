#!/usr/bin/env bash
# Runs the batch blocks of README.md's "The event log" and "Deploying to many
# machines" as they stand: each written to a .cmd file and run with Wine's
# cmd.exe from C:\,
# in the order the README gives them, with the package beside them in C:\,
# as an administrator who downloaded it there would. Each must end with 0,
# and do what the README says of it. The -check sample is compared with
# what the tool prints on a machine in that state.
#   scripts/readme-fleet-test.sh PACKAGE.msi
# WINEPREFIX must name a ready prefix; build/windows must hold the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
msi=$1
fail() { echo "README fleet test FAILED: $*"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-readme-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

drive_c=$WINEPREFIX/drive_c
folder="$drive_c/Program Files/Obrin/kuvoproxy"
data="$drive_c/ProgramData/Obrin"
setup=build/windows/kuvo_machine_setup.exe

# The section's fenced blocks: bat ones to block-N.cmd (CR LF, as a batch
# file is saved on Windows), the first plain one, the -check sample, to sample.txt.
awk -v dir="$work" '
  /^## / { on = ($0 == "## The event log" || $0 == "## Deploying to many machines"); next }
  !on { next }
  fence == "" && /^```bat$/ { fence = "bat"; file = sprintf("%s/block-%d.cmd", dir, ++n); next }
  fence == "" && /^```$/ && !sampled { fence = "sample"; file = dir "/sample.txt"; sampled = 1; next }
  fence == "" && /^```/ { fence = "other"; next }
  fence != "" && /^```$/ { fence = ""; next }
  fence == "bat" { printf "%s\r\n", $0 > file; next }
  fence == "sample" { print > file }
' README.md
blocks=$(find "$work" -name 'block-*.cmd' | wc -l)
[ "$blocks" -gt 0 ] || fail "no batch blocks in the section"
[ -s "$work/sample.txt" ] || fail "no -check sample in the section"

[ "$(cd "$drive_c" && wine cmd /q /c cd </dev/null 2>/dev/null | tr -d '\r')" = 'C:\' ] ||
  fail "the blocks would not run from C:\\"

# Where the QEZ HRN installation stands: the key, a stopped stand-in kuvoservice.
wine "$setup" >/dev/null 2>&1 || fail "$setup"
rm -rf "$data"
cp "$msi" "$drive_c/"

run_block() {  # run_block FILE: runs it from C:\; sets $status
  cp "$1" "$drive_c/readme-block.cmd"
  status=0
  (cd "$drive_c" && wine cmd /q /c readme-block.cmd </dev/null >"$work/out" 2>&1) || status=$?
  rm -f "$drive_c/readme-block.cmd"
}
service_state() { wine sc query kuvoservice 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
value() { wine "$setup" dump "$1" 2>/dev/null | tr -d '\r'; }
utf16() { printf '%s' "$1" | iconv -t UTF-16LE | od -An -tx1 | tr -d ' \n'; echo 0000; }

for i in $(seq 1 "$blocks"); do
  block=$work/block-$i.cmd
  run_block "$block"
  [ "$status" -eq 0 ] || { cat "$work/out"; fail "block $i ended with $status:"$'\n'"$(cat "$block")"; }
  if grep -q 'EventLog\\Application\\kuvoproxy' "$block"; then
    wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kuvoproxy' \
      2>/dev/null | tr -d '\r' >"$work/source"
    grep -q 'EventMessageFile *REG_EXPAND_SZ *C:\\Program Files\\Obrin\\kuvoproxy\\kuvoproxy.exe$' "$work/source" &&
      grep -q 'TypesSupported *REG_DWORD *0x7$' "$work/source" ||
      fail "block $i registered: $(cat "$work/source")"
  fi
  if grep -q "msiexec /i" "$block"; then
    [ -f "$folder/kuvoproxy.exe" ] || fail "block $i installed nothing"
    [ -s "$data/kuvoproxy-install.log" ] || fail "block $i wrote no install log"
  fi
  if grep -q -- "-r -ifchanged" "$block"; then
    [ "$(value ProxyUrl)" = "ProxyUrl 1 $(utf16 http://proxy.example.com:8080)" ] ||
      fail "block $i stored $(value ProxyUrl)"
    [ "$(service_state)" = RUNNING ] || fail "block $i left kuvoservice $(service_state)"
    [ -f "$data/kuvoproxy.log" ] || fail "block $i wrote no log"
  fi
  if grep -q -- "-r -check" "$block"; then
    # The sample's machine: a one-byte version, direct, no URL or list, an
    # AuthScheme, and the service stopped. The same line ends with 2 there
    # and prints the sample.
    wine "$setup" ConfigVersion 4 01 ConfigType 1 "$(utf16 direct)" ProxyUrl - - \
      ProxyBypass - - AuthScheme 1 "$(utf16 negotiate)" >/dev/null 2>&1 || fail "planting the sample"
    run_block "$block"
    [ "$status" -eq 2 ] || { cat "$work/out"; fail "the -check sample's machine: exit $status"; }
    tr -d '\r' <"$work/out" >"$work/printed.txt"
    diff -u "$work/sample.txt" "$work/printed.txt" || fail "the -check sample is not what the tool prints"
  fi
  if grep -q "msiexec /x" "$block"; then
    [ ! -e "$folder" ] || fail "block $i left $folder"
    [ -s "$data/kuvoproxy-uninstall.log" ] || fail "block $i wrote no uninstall log"
  fi
done
rm -f "$drive_c/$(basename "$msi")"
echo "README: the $blocks batch blocks of \"The event log\" and \"Deploying to many machines\" ran from C:\\ and did what they say"
