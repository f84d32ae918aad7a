#!/usr/bin/env bash
# Runs every batch block and console line of README.md and of the documents
# in docs/ as they stand, with Wine's cmd.exe from C:\, as an administrator
# who downloaded the package there would, in a new process each, so that
# PATH is what a new console gets once the package is installed:
#   ```bat            a batch file, run as one .cmd file
#   ```bat template   the same, its placeholders ({VERSION}, {PRODUCT-CODE})
#                     filled in with this package's
#   ```cmd            console lines, each run on its own
# in the order of DOCUMENTS below, and in each in its order, except that the
# blocks that remove the package run last, each on an installed package.
# Each must end with 0 and do what the text says of it; the -check sample of
# docs/deploying.md is compared with what the tool prints on a machine in
# that state. docs/trying-it.md is followed apart, as a reader on Debian
# would, from the page alone (scripts/try-it-walk.py): its sh blocks run,
# its own command makes the machine, its servers run, and its console lines
# are typed into the console it opens, each printing what the page shows.
#   scripts/readme-test.sh PACKAGE.msi
# It makes a Wine prefix of its own, as a machine that gets the package for
# the first time (in a prefix that many installs had gone through, Wine's
# service manager was seen to start anew between two lines, losing the
# service a line had just started). build/windows must hold the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
msi=$(realpath -- "$1")
unset WINEPREFIX  # a prefix of its own, whatever the shell had
. scripts/wine-env.sh
fail() { echo "README test FAILED: $*"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kuvoproxy-readme-test.XXXXXX")
trap 'rm -rf "$work"; kuvo_wine_cleanup' EXIT

drive_c=$WINEPREFIX/drive_c
folder="$drive_c/Program Files/Obrin/kuvoproxy"
data="$drive_c/ProgramData/Obrin"
setup=build/windows/kuvo_machine_setup.exe
product_code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')
[ "$(basename "$msi")" = "kuvoproxy-$version-win64.msi" ] || fail "the package is not named for its version $version"
# The administrator's reading order: the README's quick start, then the tasks.
DOCUMENTS="README.md docs/trying-it.md docs/installing.md docs/configuring.md docs/trying.md docs/deploying.md
  docs/dsc.md docs/event-log.md docs/package.md docs/how-it-works.md"

# The blocks, in order: block-N.cmd (CR LF, as a batch file is saved on
# Windows), its kind in block-N.kind; and the -check sample to sample.txt.
awk -v dir="$work" '
  FNR == 1 { deploying = (FILENAME == "docs/deploying.md") }
  fence == "" && /^```(bat|bat template|cmd)$/ {
    fence = substr($0, 4); file = sprintf("%s/block-%02d.cmd", dir, ++n)
    print fence > sprintf("%s/block-%02d.kind", dir, n)
    next
  }
  fence == "" && /^```$/ && deploying && !sampled { fence = "sample"; file = dir "/sample.txt"; sampled = 1; next }
  fence == "" && /^```/ { fence = "other"; next }
  fence != "" && /^```$/ { fence = ""; next }
  fence == "bat" || fence == "bat template" || fence == "cmd" { printf "%s\r\n", $0 > file; next }
  fence == "sample" { print > file; next }
'  $(printf '%s\n' $DOCUMENTS | grep -vx 'docs/trying-it.md')
[ "$(ls docs/*.md | sort | tr '\n' ' ')" = "$(printf '%s\n' $DOCUMENTS | grep '^docs/' | sort | tr '\n' ' ')" ] ||
  fail "a document in docs/ that DOCUMENTS does not run, or one it names that is gone"
blocks=$(find "$work" -name 'block-*.cmd' | sort)
[ -n "$blocks" ] || fail "no batch blocks or console lines in the documents"
[ -s "$work/sample.txt" ] || fail "no -check sample in docs/deploying.md"
grep -q '{[A-Z-]*}' $(grep -l template "$work"/*.kind | sed 's/kind$/cmd/') ||
  fail "a template block without a placeholder"

[ "$(cd "$drive_c" && wine cmd /q /c cd </dev/null 2>/dev/null | tr -d '\r')" = 'C:\' ] ||
  fail "the blocks would not run from C:\\"

# Where the QEZ HRN installation stands: the key, a stopped stand-in kuvoservice.
python3 tests/e2e/machine_reading.py wine "$setup" setup >/dev/null || fail "$setup"
rm -rf "$data"
cp "$msi" "$drive_c/"

run_file() {  # run_file FILE: runs it from C:\ in a new cmd.exe; sets $status, output in $work/out
  cp "$1" "$drive_c/readme-block.cmd"
  status=0
  (cd "$drive_c" && wine cmd /q /c readme-block.cmd </dev/null >"$work/out" 2>&1) || status=$?
  rm -f "$drive_c/readme-block.cmd"
}
machine() { python3 tests/e2e/machine_reading.py wine "$setup" "$@"; }  # checked, taken again
service_state() { machine state | awk '{ print $1 }'; }
value() { machine key "$1"; }
utf16() { printf '%s' "$1" | iconv -t UTF-16LE | od -An -tx1 | tr -d ' \n'; echo 0000; }
installed() { [ -f "$folder/kuvoproxy.exe" ]; }
on_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH \
    2>/dev/null | tr -d '\r' | grep -qi 'Obrin\\kuvoproxy'
}
ran=0

check_line() {  # check_line LINE: what a console line must have done
  local line=$1
  case $line in
    *' -check'*) ;;
    *' -r'*) [ "$(service_state)" = RUNNING ] || {
      wine sc query kuvoservice 2>&1 | tr -d '\r'
      wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>&1 | tr -d '\r'
      wine reg query 'HKLM\System\CurrentControlSet\Services\kuvoservice' /v ImagePath 2>&1 | tr -d '\r'
      fail "'$line' left kuvoservice $(service_state); it printed: $(cat "$work/out")"; } ;;
  esac
  case $line in
    *'manual http://proxy.example.com:8080'*'-check'*) ;;
    *'manual http://proxy.example.com:8080'*)
      [ "$(value ProxyUrl)" = "ProxyUrl 1 $(utf16 http://proxy.example.com:8080)" ] ||
        fail "'$line' stored $(value ProxyUrl)" ;;
    *'kuvoproxy /?'*) grep -q '^Reference' "$work/out" || fail "'$line' printed no reference" ;;
  esac
}

check_block() {  # check_block FILE: what a batch block must have done
  local block=$1
  if grep -q 'EventLog\\Application\\kuvoproxy' "$block"; then
    wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kuvoproxy' \
      2>/dev/null | tr -d '\r' >"$work/source"
    grep -q 'EventMessageFile *REG_EXPAND_SZ *C:\\Program Files\\Obrin\\kuvoproxy\\kuvoproxy.exe$' "$work/source" &&
      grep -q 'TypesSupported *REG_DWORD *0x7$' "$work/source" ||
      fail "$(basename "$block") registered: $(cat "$work/source")"
  fi
  if grep -q "msiexec /i" "$block"; then
    installed || fail "$(basename "$block") installed nothing"
    on_path || fail "$(basename "$block") put nothing on PATH"
    [ -s "$data/kuvoproxy-install.log" ] || fail "$(basename "$block") wrote no install log"
  fi
  if grep -q 'DisplayName' "$block"; then
    [ "$(tr -d '\r' <"$work/out")" = "$product_code" ] ||
      fail "$(basename "$block") printed '$(cat "$work/out")', not the product code $product_code"
  fi
  if grep -q -- "-r -ifchanged" "$block"; then
    [ "$(value ProxyUrl)" = "ProxyUrl 1 $(utf16 http://proxy.example.com:8080)" ] ||
      fail "$(basename "$block") stored $(value ProxyUrl)"
    [ "$(service_state)" = RUNNING ] || fail "$(basename "$block") left kuvoservice $(service_state)"
    # Every run leaves its time, its output and its exit status, in UTF-8.
    grep -q '^.*[0-9].* kuvoproxy -r -ifchanged' "$data/kuvoproxy.log" &&
      grep -q '^.*[0-9].* exit status 0' "$data/kuvoproxy.log" ||
      fail "the log lacks the run's time or exit status: $(cat "$data/kuvoproxy.log")"
    iconv -f UTF-8 -t UTF-8 "$data/kuvoproxy.log" >/dev/null || fail "the log is not UTF-8"
  fi
  if grep -q -- "-r -check" "$block"; then
    # The sample's machine: a one-byte version, direct, no URL or list, an
    # AuthScheme (the service's, which plays no part), and the service
    # stopped. The same block ends with 2 there and prints the sample.
    machine setup ConfigVersion 4 01 ConfigType 1 "$(utf16 direct)" ProxyUrl - - \
      ProxyBypass - - AuthScheme 1 "$(utf16 negotiate)" >/dev/null || fail "planting the sample"
    wine sc stop kuvoservice >/dev/null 2>&1 || true
    run_file "$block"
    [ "$status" -eq 2 ] || { cat "$work/out"; fail "the -check sample's machine: exit $status"; }
    tr -d '\r' <"$work/out" >"$work/printed.txt"
    diff -u "$work/sample.txt" "$work/printed.txt" || fail "the -check sample is not what the tool prints"
  fi
  if grep -q "msiexec /x" "$block"; then
    ! installed || fail "$(basename "$block") left $folder"
    ! on_path || fail "$(basename "$block") left the PATH entry"
    if grep -q 'kuvoproxy-uninstall.log' "$block"; then
      [ -s "$data/kuvoproxy-uninstall.log" ] || fail "$(basename "$block") wrote no uninstall log"
    fi
  fi
}

run_block() {  # run_block FILE
  local block=$1 kind
  kind=$(cat "${block%.cmd}.kind")
  if [ "$kind" = cmd ]; then
    while IFS= read -r line; do
      line=${line%$'\r'}
      [ -n "$line" ] || continue
      printf '%s\r\n' "$line" >"$work/line.cmd"
      run_file "$work/line.cmd"
      [ "$status" -eq 0 ] || { cat "$work/out"; fail "'$line' ended with $status"; }
      check_line "$line"
      ran=$((ran + 1))
    done <"$block"
    return
  fi
  if [ "$kind" = "bat template" ]; then
    sed -i "s/{PRODUCT-CODE}/$product_code/g; s/{VERSION}/$version/g" "$block"
    ! grep -q '{[A-Z-]*}' "$block" || fail "$(basename "$block") has a placeholder the test does not know"
  fi
  run_file "$block"
  [ "$status" -eq 0 ] || { cat "$work/out"; fail "$(basename "$block") ended with $status:"$'\n'"$(cat "$block")"; }
  check_block "$block"
  ran=$((ran + 1))
}

removals=()
for block in $blocks; do
  if grep -q "msiexec /x" "$block"; then removals+=("$block"); continue; fi
  run_block "$block"
done
for block in "${removals[@]}"; do
  installed || wine msiexec /i "$(winepath -w "$msi")" /qn || fail "reinstalling for $(basename "$block")"
  run_block "$block"
done
rm -f "$drive_c/$(basename "$msi")"
echo "README and docs: $ran batch blocks and console lines ran from C:\\ in new consoles and did what they say"
python3 scripts/try-it-walk.py "$msi"
