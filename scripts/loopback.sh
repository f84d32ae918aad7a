# Sourced by the scripts that start servers for -test: loopback ports only.
#   free_port               prints a port of 127.0.0.1 that nothing listens on now
#   wait_for_ports PORT...  returns once each port takes a connection (about 10 s at most each)
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for_ports() {
  local port
  for port in "$@"; do
    for _ in $(seq 100); do
      python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.5)" 2>/dev/null && break
      sleep 0.1
    done
  done
}
