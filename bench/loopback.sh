# Sourced by the bench scripts: a proxy and a target on this machine for
# `view -test`, tinyproxy and a Python server on free loopback ports.
#   start_loopback_proxy CONF   (CONF: the file that receives tinyproxy's configuration)
# sets proxy_port, target_port and the pids to stop them by, proxy_pid and target_pid,
# and returns once both take connections.
. scripts/loopback.sh
start_loopback_proxy() {
  proxy_port=$(free_port)
  target_port=$(free_port)
  printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 20\n' "$proxy_port" >"$1"
  tinyproxy -d -c "$1" </dev/null >/dev/null 2>&1 &
  proxy_pid=$!
  python3 -m http.server --bind 127.0.0.1 "$target_port" </dev/null >/dev/null 2>&1 &
  target_pid=$!
  wait_for_ports "$proxy_port" "$target_port"
}
