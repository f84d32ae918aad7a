#!/usr/bin/env bash
# `view -json` read by a real JSON parser (Python's) against planted bytes,
# non-ASCII, control characters and a lone surrogate included: the line is
# ASCII alone and gives back every UTF-16 unit as stored. A text that view
# shows cut or not at all is named by its type and size instead.
#   json_view_test.sh WINE_RUN KUVOPROXY_EXE KUVO_MACHINE_SETUP_EXE
set -euo pipefail
wine_run=$1
tool=$2
setup=$3
work=$(mktemp -d)
machine() { python3 "$(dirname "$0")/machine_reading.py" "$wine_run" "$setup" "$@"; }  # checked, taken again
trap 'rm -rf "$work"' EXIT

# UTF-16LE bytes of a text, as hex, with the terminator; \udXXX in it
# stands for that unit alone.
utf16() {
  python3 -c 'import sys; t = sys.argv[1].encode().decode("unicode_escape")
print((t.encode("utf-16-le", "surrogatepass") + b"\0\0").hex())' "$1"
}

url='http://pr\u00f6xy.example:8080/"quoted"\\back\t\u20ac\U0001f600'
bypass='*.b\u00fccher.example;<local>;\ud83d'
machine setup ConfigVersion 4 01000000 ConfigType 1 "$(utf16 MAN)" \
  ProxyUrl 1 "$(utf16 "$url")" ProxyBypass 1 "$(utf16 "$bypass")" \
  Autoscript 1 "$(utf16 'http://left/over.pac')" >/dev/null

status=0
"$wine_run" "$tool" view -json >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status"; cat "$work/err"; exit 1; }
[ ! -s "$work/err" ] || { echo "FAILED: standard error:"; cat "$work/err"; exit 1; }
python3 - "$work/out" "$url" "$bypass" <<'PY'
import json, sys
raw = open(sys.argv[1], "rb").read()
unescape = lambda text: text.encode().decode("unicode_escape")
assert raw.endswith(b"\r\n") and raw.count(b"\n") == 1, f"not one line: {raw!r}"
assert all(0x20 <= b <= 0x7E for b in raw[:-2]), f"not ASCII: {raw!r}"
got = json.loads(raw.decode("ascii"))
want = {"ConfigType": "manual", "ProxyUrl": unescape(sys.argv[2]),
        "ProxyBypass": unescape(sys.argv[3])}
assert got == want, f"{got!r} != {want!r}"
print("view -json:", raw[:-2].decode("ascii"))
PY

# A null inside the URL (view prints it up to there) and a bypass list of
# another type (view leaves it out): neither is passed off as the value.
cut=$(python3 -c 'print("http://u:PW\0rest@p:1\0".encode("utf-16-le").hex())')
machine setup ProxyUrl 1 "$cut" ProxyBypass 2 "$(utf16 '*.corp')" >/dev/null
status=0
"$wine_run" "$tool" view -json >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status"; cat "$work/err"; exit 1; }
[ ! -s "$work/err" ] || { echo "FAILED: standard error:"; cat "$work/err"; exit 1; }
python3 - "$work/out" <<'PY'
import json, sys
raw = open(sys.argv[1], "rb").read()
got = json.loads(raw.decode("ascii"))
want = {"ConfigType": "manual",
        "UnshownValues": {"ProxyUrl": "REG_SZ of 42 bytes",
                          "ProxyBypass": "REG_EXPAND_SZ of 14 bytes"}}
assert got == want, f"{got!r} != {want!r}"
print("view -json:", raw[:-2].decode("ascii"))
PY
"$wine_run" "$tool" view >"$work/out" 2>"$work/err"
[ "$(tr -d '\r' <"$work/out")" = $'Proxy type: manual\n\tURL: http://u:PW' ] ||
  { echo "FAILED: view printed:"; cat "$work/out"; exit 1; }
