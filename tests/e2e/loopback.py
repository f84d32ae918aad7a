#!/usr/bin/env python3
"""Servers on 127.0.0.1 for the tests, so that two test runs on one host never
reach each other's: a port is held (bound) from the moment it is picked
until its server listens on that very socket, and a tinyproxy, which binds
its own socket, is asked for a page only it serves (a stats host named by a
random token) before it counts as started.

From Python: held_port(), listening(port), tinyproxy(folder, lines, auth).
From a shell (scripts/loopback.sh wraps these):

  loopback.py tinyproxy FOLDER [LINE...]   starts one, prints "PORT PID" once it is proved ours
  loopback.py web FOLDER PORT_FILE [CERT KEY]
                                           serves FOLDER over http (https with CERT and KEY)
                                           until killed; writes its port to PORT_FILE once it
                                           listens
"""
import base64
import functools
import http.client
import http.server
import os
import secrets
import socket
import ssl
import subprocess
import sys
import time

HELD = {}  # port -> its bound socket, not listening yet


def held_port():
    """A port of 127.0.0.1 that this process holds (bound, not listening:
    a connection to it is refused, as to a dead port) until listening()
    takes it."""
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    port = held.getsockname()[1]
    HELD[port] = held
    return port


def listening(port, backlog=16):
    """The socket that holds `port`, now listening."""
    sock = HELD.pop(port)
    sock.listen(backlog)
    return sock


def http_server(port, handler):
    """A ThreadingHTTPServer on the held `port`."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler, bind_and_activate=False)
    server.socket.close()
    server.socket = listening(port)
    server.server_address = server.socket.getsockname()
    return server


def _answers_token(port, token, auth):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        headers = {"Host": token}
        if auth:
            headers["Proxy-Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
        connection.request("GET", f"http://{token}/", headers=headers)
        status = connection.getresponse().status
        connection.close()
        return status == 200
    except OSError:
        return None  # nothing answers yet


def tinyproxy(folder, lines=(), auth=None, attempts=5):
    """Starts Debian's tinyproxy on a port of its own with the config `lines`
    (`auth` USER:PASSWORD when they ask for BasicAuth) and returns (port,
    process) once it answers its token's stats page. A port that another
    program took first (tinyproxy ends, or someone else answers) is given
    up for another."""
    for _ in range(attempts):
        port = held_port()
        token = f"kuvo-{secrets.token_hex(8)}.invalid"
        conf = os.path.join(folder, f"tinyproxy-{port}.conf")
        with open(conf, "w") as f:
            f.write(f"Port {port}\nListen 127.0.0.1\nAllow 127.0.0.1\nStatHost \"{token}\"\n")
            f.write("".join(line + "\n" for line in lines))
        HELD.pop(port).close()  # tinyproxy binds it itself, at once
        process = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        ours = None
        while time.monotonic() < deadline and process.poll() is None:
            ours = _answers_token(port, token, auth)
            if ours is not None:
                break
            time.sleep(0.05)
        if ours:
            return port, process
        process.terminate()
        process.wait()
    raise RuntimeError(f"tinyproxy did not start on a port of its own in {attempts} attempts")


def main(argv):
    if len(argv) >= 3 and argv[1] == "tinyproxy":
        port, process = tinyproxy(argv[2], argv[3:])
        print(port, process.pid)
    elif len(argv) in (4, 6) and argv[1] == "web":
        port = held_port()
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=argv[2])
        server = http_server(port, handler)
        if len(argv) == 6:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(argv[4], argv[5])
            server.socket = context.wrap_socket(server.socket, server_side=True)
        with open(argv[3] + ".part", "w") as f:
            f.write(f"{port}\n")
        os.replace(argv[3] + ".part", argv[3])
        server.serve_forever()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
