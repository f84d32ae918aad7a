# Sourced by the scripts that start servers for -test: loopback ports only,
# each held from the moment it is picked or its server proved to be this
# script's own (tests/e2e/loopback.py), so that two runs on one host never
# reach each other's.
#   start_tinyproxy FOLDER [LINE...]   a tinyproxy, its configuration (with LINEs) in FOLDER;
#                                      sets tinyproxy_port and tinyproxy_pid
#   start_web FOLDER [CERT KEY]        a Python web server of FOLDER (over TLS with CERT and KEY);
#                                      sets web_port and web_pid
# Each returns once its server answers; stop them by their pids.
kuvo_loopback_py=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e/loopback.py
start_tinyproxy() {
  local started
  started=$(python3 "$kuvo_loopback_py" tinyproxy "$@") || return 1
  read -r tinyproxy_port tinyproxy_pid <<<"$started"
}
start_web() {
  local port_file
  port_file=$(mktemp -u "${TMPDIR:-/tmp}/kuvoproxy-web-port.XXXXXX")
  python3 "$kuvo_loopback_py" web "$1" "$port_file" "${@:2}" </dev/null >/dev/null 2>&1 &
  web_pid=$!
  for _ in $(seq 200); do
    if [ -s "$port_file" ]; then
      web_port=$(cat "$port_file")
      rm -f "$port_file"
      return 0
    fi
    kill -0 "$web_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the web server of $1 did not start" >&2
  return 1
}
