#!/usr/bin/env bash
# No DLL from the exe's folder. A marker DLL is planted there under the name
# of every DLL a run loads beyond the exe's own imports (and cryptbase.dll,
# to which advapi32 forwards RtlGenRandom): what WinHTTP, its script engine
# and its TLS provider load for -test (as WINEDEBUG=+loaddll shows them),
# Wine is told to prefer such native DLLs, and every mode runs, -test
# included (automatic detection and WinHTTP's default too), against servers
# on 127.0.0.1 (plain http, a script, TLS with a
# certificate no CA vouches for, so that the look at its issuer runs too):
# none may load a marker. A plain LoadLibraryW from the same folder proves
# that a planted DLL would be taken. Then the exe's import table: Windows'
# known DLLs only, and none of advapi32's exports that are forwarded to
# cryptbase.dll.
#   dll_planting_test.sh WINE_RUN KUVOPROXY_EXE KUVO_MACHINE_SETUP_EXE MARKER_DLL PROBE_EXE OBJDUMP
set -euo pipefail
wine_run=$1
tool=$2
setup=$3
marker=$4
probe=$5
objdump=$6
fail() { echo "FAILED: $*"; exit 1; }

planted=(bcrypt cryptbase winhttp crypt32 secur32 schannel kerberos msv1_0 jsproxy jscript
  version zlib1 uxtheme dhcpcsvc dnsapi iphlpapi netapi32 nsi combase ole32 oleaut32 user32 gdi32
  imm32 win32u ws2_32)
work=$(mktemp -d "$(dirname "$tool")/dll-planting.XXXXXX")
servers=()
stop() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
cp "$tool" "$work/"
for name in "${planted[@]}"; do cp "$marker" "$work/$name.dll"; done
overrides=$(IFS=,; echo "${planted[*]}")=n,b
traces() { (cd "$work" && ls -- *.loaded 2>/dev/null) || true; }

# The proof: a planted winhttp.dll is what a plain load finds. (In a folder of
# its own: the probe is built with the compiler's stack guard runtime, which
# loads a cryptographic provider whose own imports a planted bcrypt.dll would
# answer, the kind of load this test looks for.)
mkdir "$work/proof"
cp "$probe" "$work/proof/"
cp "$marker" "$work/proof/winhttp.dll"
status=0
KUVO_WINEDLLOVERRIDES=winhttp=n,b timeout 60 "$wine_run" "$work/proof/$(basename "$probe")" \
  winhttp.dll </dev/null >/dev/null 2>&1 || status=$?
[ -e "$work/proof/winhttp.dll.loaded" ] ||
  fail "a plain LoadLibraryW did not take the planted DLL (exit $status)"
echo "a plain LoadLibraryW takes winhttp.dll from the exe's folder"

# The servers -test reaches: plain http (with a script), and TLS.
. "$(dirname "$0")/../../scripts/loopback.sh"
mkdir "$work/www"
printf 'function FindProxyForURL(url, host) { return "DIRECT"; }' >"$work/www/direct.pac"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$work/tls.key" \
  -out "$work/tls.pem" >/dev/null 2>&1
start_web "$work/www"
http_port=$web_port
servers+=("$web_pid")
start_web "$work/www" "$work/tls.pem" "$work/tls.key"
tls_port=$web_port
servers+=("$web_pid")
health="http://localhost:$http_port/health"

python3 "$(dirname "$0")/machine_reading.py" "$wine_run" "$setup" fresh ConfigType ProxyUrl
exe=$(basename "$tool")
while IFS= read -r line; do
  line=${line//HEALTH/$health}
  line=${line//HTTP_PORT/$http_port}
  line=${line//TLS_PORT/$tls_port}
  read -r -a arguments <<<"$line"
  status=0
  timeout 60 env KUVO_WINEDLLOVERRIDES="$overrides" "$wine_run" "$work/$exe" "${arguments[@]}" \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 124 ] || fail "kuvoproxy $line did not end"
  [ -z "$(traces)" ] || fail "kuvoproxy $line loaded $(traces) from its folder"
  echo "kuvoproxy $line: exit $status, nothing loaded from its folder"
done <<'RUNS'
view
view -json
useie
manual http://proxy.corp:8080 -bypass *.corp
manual http://proxy.corp:8080 -check
direct -r
direct -r -check
direct -r -ifchanged
direct -check -test HEALTH
manual 127.0.0.1:HTTP_PORT -check -test HEALTH
auto http://localhost:HTTP_PORT/direct.pac -check -test HEALTH
auto -check -test HEALTH
default -check -test HEALTH
direct -check -test https://localhost:TLS_PORT/
manual 127.0.0.1:HTTP_PORT -test https://localhost:TLS_PORT/
manual 127.0.0.1:HTTP_PORT -bypass *.corp
view -test HEALTH
RUNS
# Nothing loaded that a run does not use: with the processor's generator for
# the stack guard (RDRAND), a run that neither imports browser settings nor
# tries a URL loads no DLL at run time, not even bcrypt.dll.
if grep -qw rdrand /proc/cpuinfo; then
  for line in "view" "manual http://proxy.corp:8080 -r -check"; do
    read -r -a arguments <<<"$line"
    KUVO_WINEDEBUG=+loaddll timeout 60 "$wine_run" "$work/$exe" "${arguments[@]}" \
      </dev/null >/dev/null 2>"$work/loaded" || true
    grep -qiE 'Loaded L".*advapi32\.dll"' "$work/loaded" || fail "no loader trace of kuvoproxy $line"
    ! grep -iE 'Loaded L".*(bcrypt|cryptbase|winhttp)\.dll"' "$work/loaded" ||
      fail "kuvoproxy $line loaded a DLL it does not use"
    echo "kuvoproxy $line: no bcrypt.dll, cryptbase.dll or winhttp.dll loaded"
  done
fi
"$wine_run" sc stop kuvoservice >/dev/null 2>&1 || true

# The import table.
"$objdump" -p "$tool" >"$work/imports"
known='^(ADVAPI32|KERNEL32|msvcrt|USER32|GDI32|SHELL32|ole32|OLEAUT32|WS2_32|RPCRT4|sechost|combase)\.dll$'
while read -r dll; do
  [[ $dll =~ $known ]] || fail "imports $dll, which is not a known DLL"
done < <(sed -n 's/^\s*DLL Name: //p' "$work/imports")
if grep -E -w 'SystemFunction0(36|40|41)' "$work/imports"; then
  fail "imports an export that advapi32 forwards to cryptbase.dll"
fi
echo "imports: $(sed -n 's/^\s*DLL Name: //p' "$work/imports" | tr '\n' ' ')- known DLLs only"
