#!/usr/bin/env bash
# The Application log's events under Wine, whose ReportEventW stores nothing
# but traces each call (type, identifier, whether a SID was given) and its
# strings on the process's standard error. Each run's events are compared
# with what it must write, none included; then each event's message is
# rendered from the exe's message table and must hold its inserts.
#   event_log_test.sh WINE_RUN KUVOPROXY_EXE KUVO_MACHINE_SETUP_EXE KUVO_RENDER_EVENT_EXE
set -euo pipefail
wine_run=$1
tool=$2
setup=$3
render=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
machine() { python3 "$(dirname "$0")/machine_reading.py" "$wine_run" "$setup" "$@"; }  # checked, taken again

# run EXPECTED ARGUMENT...: runs the tool with the event log traced and
# compares its events with EXPECTED, one per line:
#   ID TYPE STRING2 [STRING3]   (tab-separated; the account is checked apart)
run() {
  local expected=$1
  shift
  local status=0
  KUVO_WINEDEBUG=-all,fixme+advapi,+eventlog "$wine_run" "$tool" "$@" \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  python3 - "$work/err" "$expected" "$*" <<'PY'
import re, sys
err = open(sys.argv[1], encoding="utf-8", errors="replace").read()
want = [line.split("\t") for line in sys.argv[2].split("\n") if line]
def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\":
            c = text[i + 1]
            if c in "\\\"'":
                out.append(c); i += 2
            elif c in "nrt":
                out.append({"n": "\n", "r": "\r", "t": "\t"}[c]); i += 2
            else:
                out.append(chr(int(text[i + 1:i + 5], 16))); i += 5
        else:
            out.append(text[i]); i += 1
    return "".join(out)
calls = re.findall(r"fixme:advapi:ReportEventW \(\w+,0x(\w+),0x\w+,0x(\w+),(\w+),0x(\w+),", err)
strings = [unescape(s) for s in re.findall(r'(?:trace|warn|err):eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"', err)]
got, at = [], 0
for kind, ident, sid, count in calls:
    n = int(count, 16)
    got.append((int(ident, 16), int(kind, 16), int(sid, 16) != 0, strings[at:at + n]))
    at += n
expected = [(int(w[0], 16), int(w[1]), True, w[2:]) for w in want]
account = [g[3][0] for g in got]
# The last string names the interface that ran the tool: the command line here.
via = [g[3][-1] for g in got]
simplified = [(g[0], g[1], g[2], g[3][1:-1]) for g in got]
ok = (simplified == expected and all(re.fullmatch(r"[^\\]+\\[^\\]+", a) for a in account)
      and all(v == "the command line" for v in via))
if not ok:
    print(f"FAILED: kuvoproxy {sys.argv[3]}:\n got  {got}\n want {expected}")
    sys.exit(1)
PY
  local line="$*"
  [ ${#line} -le 90 ] || line="${line:0:90}..."
  echo "kuvoproxy $line: exit $status, $(grep -c 'advapi:ReportEventW' "$work/err" || true) event(s) as expected"
}

fresh() {  # the key, empty; kuvoservice registered and stopped
  machine fresh ConfigVersion ConfigType ProxyUrl ProxyBypass AuthScheme
}

none='{"ConfigType":"none"}'
direct='{"ConfigType":"direct"}'
manual='{"ConfigType":"manual","ProxyUrl":"http://***@proxy:8080","ProxyBypass":"*.corp"}'
empty='{"Error":"Fail to query proxy info in registry"}'
nokey='{"Error":"Error: Count not find proxy information in registry"}'
T=$'\t'

fresh
run "40000064${T}4${T}${empty}${T}${manual}" manual 'http://user:secret@proxy:8080' -bypass '*.corp'
# Runs that change nothing leave nothing.
run "" manual 'http://user:secret@proxy:8080' -bypass '*.corp'
run "" view
run "" view -json
run "" none -check
run "" manual 'http://user:secret@proxy:8080' -bypass '*.corp' -r -check
run "" manual 'http://user:secret@proxy:8080' -bypass '*.corp' -ifchanged
# A change and a restart.
machine setup start
run "40000064${T}4${T}${manual}${T}${none}
40000065${T}4${T}${none}" none -r
run "" none -r -ifchanged
# A warning, with nothing else changed.
long=$(printf 'x%.0s' $(seq 1 300))
run "800000c8${T}2${T}Too long proxy bypass, ignored!${T}${none}" none -bypass "$long"
# A restart refused: the service is disabled.
machine setup disable
run "40000064${T}4${T}${none}${T}${direct}
c000012d${T}1${T}Error: kuvoservice is disabled; it was not restarted" direct -r
# A store without the key.
for _ in $(seq 8); do  # until reg says the key is gone (a reg that died says nothing)
  "$wine_run" reg delete 'HKLM\SOFTWARE\Obrin\QEZ_HRN\KUVOProxyConfig' /f >/dev/null 2>&1 || true
  "$wine_run" reg query 'HKLM\SOFTWARE\Obrin\QEZ_HRN\KUVOProxyConfig' 2>&1 | grep -q 'Unable to find' && break
done
run "c000012c${T}1${T}Error: cannot write proxy info into registry key${T}${nokey}" direct
"$wine_run" sc stop kuvoservice >/dev/null 2>&1 || true

# A lock's name that another account took first is refused at once: nothing
# stored or restarted, exit 1, the message, and event 300 or 301.
squat() {  # squat NAME KIND: holds it in the background until unsquat
  : >"$work/squat"
  "$wine_run" "$setup" squat "$1" "$2" 30 >"$work/squat" 2>/dev/null </dev/null &
  squatter=$!
  for _ in $(seq 200); do grep -q holding "$work/squat" && return; sleep 0.05; done
  fail "the squatter did not start"
}
unsquat() { kill "$squatter" 2>/dev/null || true; wait "$squatter" 2>/dev/null || true; machine setup >/dev/null; }
refused() {  # refused MESSAGE: the last run ended with 1 at once, the message alone on stderr
  grep -v -E '^([0-9a-f]{4}:)?(fixme|trace|warn|err):' "$work/err" | tr -d '\r' >"$work/err.lines"
  [ "$(cat "$work/err.lines")" = "$1" ] || fail "stderr: $(cat "$work/err.lines")"
  # 0 to 1 s measured with twice the cores busy (12 loops on 6 cores).
  [ "$took" -lt 10 ] || fail "it took $took s: it waited for the lock"
  echo "refused in $took s"
}
fresh
run "" direct -check
squat 'Global\KUVOProxyConfig' mutex
configuration_refused="Error: Global\\KUVOProxyConfig exists but is not kuvoproxy's lock: a mutex owned by BUILTIN\\Users; nothing was stored"
SECONDS=0
run "c000012c${T}1${T}${configuration_refused}${T}{\"Error\":\"Error: the configuration lock is not kuvoproxy's; nothing was stored\"}" direct
took=$SECONDS
refused "$configuration_refused"
stored=$(machine key ConfigType)
[ "$stored" = "ConfigType absent" ] || fail "the squatted run stored: $stored"
unsquat
squat 'Global\KUVOProxyRestart' event
restart_refused="Error: Global\\KUVOProxyRestart exists but is not kuvoproxy's lock: an object of another kind; kuvoservice was not restarted"
SECONDS=0
run "40000064${T}4${T}${empty}${T}${none}
c000012d${T}1${T}${restart_refused}" none -r
took=$SECONDS
refused "$restart_refused"
service=$(machine state)
[ "$service" = "STOPPED 0" ] || fail "the service was touched: $service"
unsquat
echo "a lock's name another account took: refused at once, with its event"

# A stored text that view shows cut (a null inside, as another tool may
# write it) reaches no event as a text: named by its type and size, in a
# restart and in the store that replaces it. view prints what it printed.
fresh
hex() {  # UTF-16LE bytes of a text as hex, NUL standing for a null unit
  python3 -c 'import sys; print(sys.argv[1].replace("NUL", "\0").encode("utf-16-le").hex())' "$1"
}
machine setup ConfigVersion 4 01000000 ConfigType 1 "$(hex manualNUL)" \
  ProxyUrl 1 "$(hex 'http://u:PASSWORDNULrest@proxy:8080NUL')" >/dev/null
unshown='{"ConfigType":"manual","UnshownValues":{"ProxyUrl":"REG_SZ of 68 bytes"}}'
run "40000065${T}4${T}${unshown}" view -r
[ "$(tr -d '\r' <"$work/out")" = $'Proxy type: manual\n\tURL: http://u:PASSWORD' ] ||
  fail "view printed: $(cat "$work/out")"
run "40000064${T}4${T}${unshown}${T}${none}
40000065${T}4${T}${none}" none -r
"$wine_run" sc stop kuvoservice >/dev/null 2>&1 || true

# Each message of the message table renders from the exe with its inserts:
# the identifiers and each message's number of inserts are read from the
# table itself, so a new event is rendered without a line of its own here.
# An identifier is the number with the severity in its top two bits.
mc=$(dirname "$0")/../../src/app/kuvoproxy_events.mc
messages=$(awk '
  /^MessageId=/ { id = substr($0, 11) + 0 }
  /^Severity=/ { s = substr($0, 10); sev = (s == "Informational") ? 1 : (s == "Warning") ? 2 : (s == "Error") ? 3 : 0 }
  /^Language=/ { text = ""; reading = 1; next }
  reading && /^\.$/ {
    top = 0; rest = text
    while (match(rest, /%[1-9]/)) { k = substr(rest, RSTART + 1, 1) + 0; if (k > top) top = k; rest = substr(rest, RSTART + 2) }
    printf "%08x %d\n", sev * 1073741824 + id, top; reading = 0; next
  }
  reading { text = text $0 }
' "$mc")
[ "$(echo "$messages" | wc -l)" -ge 5 ] || fail "the message table read from $mc: $messages"
while read -r id count; do
  # %1 the account, %2 (and %3 when there are four) a configuration or a
  # message, the last the interface.
  [ "$count" -eq 3 ] || [ "$count" -eq 4 ] || fail "message $id has $count inserts"
  inserts=('CORP\jdoe' '{"first":1}')
  [ "$count" -eq 3 ] || inserts+=('{"second":2}')
  inserts+=('DSC set')
  "$wine_run" "$render" "$(winepath -w "$tool")" "$id" "${inserts[@]}" \
    >"$work/text" 2>/dev/null || fail "no message $id in the exe"
  grep -q 'Run through: DSC set' "$work/text" || fail "message $id without the interface: $(cat "$work/text")"
  grep -q 'CORP\\jdoe' "$work/text" || fail "message $id without its account: $(cat "$work/text")"
  grep -q '{"first":1}' "$work/text" || fail "message $id without its second insert"
  [ "$count" -eq 3 ] || grep -q '{"second":2}' "$work/text" || fail "message $id without its third insert"
  echo "message $id: $(tr -d '\r' <"$work/text" | tr '\n' ' ')"
done <<<"$messages"
