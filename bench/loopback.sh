# Sourced by the bench scripts: a proxy and a target on this machine for
# `view -test`, tinyproxy and a Python server on loopback ports of their own.
#   start_loopback_proxy FOLDER   (a scratch folder: tinyproxy's configuration, the server's files)
# sets proxy_port, target_port and the pids to stop them by, proxy_pid and target_pid,
# and returns once both answer.
. scripts/loopback.sh
start_loopback_proxy() {
  start_tinyproxy "$1" "MaxClients 20"
  proxy_port=$tinyproxy_port
  proxy_pid=$tinyproxy_pid
  mkdir -p "$1/site"
  start_web "$1/site"
  target_port=$web_port
  target_pid=$web_pid
}
