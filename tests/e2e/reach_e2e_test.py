#!/usr/bin/env python3
"""-test end to end under Wine, with real parts on 127.0.0.1 alone: Debian's
tinyproxy (plain, asking for authentication, refusing tunnels), and Python
servers for the target (it reports the Via header it received, so a case
proves which way the request went), the proxy scripts, a TLS target whose
certificate a test CA in the prefix's machine Root store signs, one signed
by a CA the machine lacks, and a server that accepts and never answers.
Every server is started here on a port it holds from the moment it is
picked (loopback.py), and stopped here.

Each case checks the tool's exit status and lines; a case that is not
reached also checks that the key is unchanged, the service untouched and
event 300 written (as Wine traces ReportEventW); view -test writes and logs
nothing. Then Ctrl+C during a test, on a console of its own.

  reach_e2e_test.py WINE_RUN KUVOPROXY_EXE MACHINE_SETUP_EXE ADD_ROOT_CERT_EXE CTRL_C_SH CTRL_C_EXE
"""
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import loopback
from machine_reading import Machine

WINE_RUN, TOOL, SETUP, ADD_ROOT, CTRL_C_SH, CTRL_C_EXE = sys.argv[1:7]
MACHINE = Machine(WINE_RUN, SETUP)
WORK = tempfile.mkdtemp()
FAILURES = []
SEEN = []  # (path, Via) of each request the target got
STOPS = []


def free_port():
    """A port held for a server of this test (and, until one listens on it,
    a port that refuses connections)."""
    return loopback.held_port()


# ---- Servers

class Handler(http.server.BaseHTTPRequestHandler):
    proxy_port = 0
    dead_port = 0
    secret_proxy_port = 0
    portal_port = 0
    trickle_port = 0

    def do_GET(self):
        SEEN.append((self.path, self.headers.get("Via")))
        status, body = 200, b"ok\n"
        if self.path.endswith("/proxy.pac"):
            body = b'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }' % Handler.proxy_port
        elif self.path.endswith("/direct.pac"):
            body = b'function FindProxyForURL(url, host) { return "DIRECT"; }'
        elif self.path.endswith("/socks.pac"):
            body = b'function FindProxyForURL(url, host) { return "SOCKS 127.0.0.1:%d"; }' % Handler.proxy_port
        elif self.path.endswith("/socks-then-proxy.pac"):
            body = (b'function FindProxyForURL(url, host) { return "SOCKS 127.0.0.1:%d; PROXY 127.0.0.1:%d"; }'
                    % (Handler.proxy_port, Handler.proxy_port))
        elif self.path.endswith("/two.pac"):
            body = (b'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d; PROXY 127.0.0.1:%d"; }'
                    % (Handler.dead_port, Handler.proxy_port))
        elif self.path.endswith("/secret.pac"):
            body = (b'function FindProxyForURL(url, host) { return "PROXY u:S3C;RET@127.0.0.1:%d"; }'
                    % Handler.secret_proxy_port)
        elif self.path.endswith("/creds.pac"):
            body = (b'function FindProxyForURL(url, host) { return "PROXY u:pw@127.0.0.1:%d"; }'
                    % Handler.secret_proxy_port)
        elif self.path.endswith("/digits.pac"):
            body = (b'function FindProxyForURL(url, host) { return "PROXY user:8461;5923@127.0.0.1:%d"; }'
                    % Handler.secret_proxy_port)
        elif self.path.endswith("/broken.pac"):
            body = b"function FindProxyForURL(url, host) { return ; }}} ("
        elif self.path.endswith("/number.pac"):
            body = b"function FindProxyForURL(url, host) { return 42; }"
        elif self.path.endswith("/boolean.pac"):
            body = b"function FindProxyForURL(url, host) { return true; }"
        elif self.path.endswith("/portal.pac"):
            body = b'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }' % Handler.portal_port
        elif self.path.endswith("/trickle.pac"):
            body = b'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }' % Handler.trickle_port
        elif self.path.endswith("/asked.pac"):
            # A dead proxy when the URL it is asked about holds the password.
            body = (b'function FindProxyForURL(url, host) { return url.indexOf("S3C") >= 0 ? '
                    b'"PROXY 127.0.0.1:%d" : "DIRECT"; }' % Handler.dead_port)
        elif self.path.startswith("/private"):
            status, body = 401, b"who?\n"
        elif "missing" in self.path:
            status, body = 404, b"no\n"
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="target"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


SECRET = "S3C;RET"
def basic(user_password):
    return "Basic " + __import__("base64").b64encode(user_password.encode("utf-8")).decode()


SECRET_AUTH = basic(f"u:{SECRET}")
# Others it takes: a password of UTF-8 and a tab, and an empty user.
OTHER_AUTHS = [basic("u:S3C\u00e4\tRET"), basic(":S3CRET")]
PROXY_AUTH_SEEN = []


class SecretProxy(http.server.BaseHTTPRequestHandler):
    """A proxy whose users' passwords tinyproxy's BasicAuth cannot hold (a
    ';', a tab, an empty user): 407 until it gets one of them exactly, then
    200 for the URL."""

    def do_GET(self):
        auth = self.headers.get("Proxy-Authorization")
        PROXY_AUTH_SEEN.append(auth)
        if auth != SECRET_AUTH and auth not in OTHER_AUTHS:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="kuvotest"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Via", "1.1 kuvotest-secret")  # as a proxy's forwarded answer
        self.send_header("Content-Length", "3")
        self.end_headers()
        self.wfile.write(b"ok\n")

    def log_message(self, *args):
        pass


UNTRUSTED_SEEN = []  # (method, path) of each request the untrusted server got


class Recording(http.server.BaseHTTPRequestHandler):
    """The server whose certificate the machine does not trust: it records
    every request line it is sent, to prove that the look at its certificate
    sends nothing of the URL."""

    def answer(self):
        UNTRUSTED_SEEN.append((self.command, self.path))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = answer
    do_HEAD = answer

    def log_message(self, *args):
        pass


LATE_SEEN = []  # each request head the late proxy got, with its time


def accept_on(port, connection, backlog=8):
    """Listens on 127.0.0.1:PORT (held since it was picked) and hands each
    connection to `connection` on a thread of its own, until the test stops."""
    listener = loopback.listening(port, backlog)

    def accept():
        while True:
            try:
                conn = listener.accept()[0]
            except OSError:
                return
            threading.Thread(target=connection, args=(conn,), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    STOPS.append(listener.close)


def late_proxy(port, after):
    """A proxy that reads a request, answers 407 (Basic) `after` seconds
    later, and records every request head it gets, on any connection."""
    def connection(conn):
        with conn:
            conn.settimeout(60)
            data = b""
            try:
                while True:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            return
                        data += chunk
                    head, data = data.split(b"\r\n\r\n", 1)
                    LATE_SEEN.append((time.monotonic(), head.decode("latin-1")))
                    time.sleep(after)
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"kuvotest\"\r\n"
                                 b"Content-Length: 0\r\n\r\n")
            except OSError:
                return
    accept_on(port, connection)


def raw_server(port, answer):
    """Reads each request head and hands the connection to `answer(conn,
    request_line)`; every request line it got is in RAW_SEEN."""
    def connection(conn):
        with conn:
            conn.settimeout(90)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                line = data.split(b"\r\n", 1)[0].decode("latin-1")
                RAW_SEEN.append(line)
                answer(conn, line)
            except OSError:
                return
    accept_on(port, connection, 32)


RAW_SEEN = []
# A proxy that answers every request itself, as a captive portal does, by
# the end of the URL's path; it forwards nothing.
PORTAL_ANSWERS = {
    "/own": b"HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nPlease log in",
    "/login": b"HTTP/1.1 302 Found\r\nLocation: http://portal.example/login\r\nContent-Length: 0\r\n\r\n",
    "/close": b"HTTP/1.0 200 OK\r\n\r\nPlease log in",  # no length: the body ends with the connection
    "/big": b"HTTP/1.1 200 OK\r\nX-Portal: " + b"a" * (1 << 20) + b"\r\nContent-Length: 0\r\n\r\n",
    "/many": (b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-Portal-%d: a\r\n" % i for i in range(10000))
              + b"Content-Length: 0\r\n\r\n"),
    "/empty-via": b"HTTP/1.1 200 OK\r\nVia:\r\nContent-Length: 0\r\n\r\n",
    "/icy": b"ICY 200 OK\r\nContent-Length: 0\r\n\r\n",
}


def portal(conn, line):
    path = line.split(" ")[1] if " " in line else ""
    if path.endswith("/self"):
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % path.encode())
    else:
        conn.sendall(next((a for end, a in PORTAL_ANSWERS.items() if path.endswith(end)),
                          PORTAL_ANSWERS["/own"]))
        conn.shutdown(socket.SHUT_WR)
        time.sleep(1)


def trickling(conn, _):
    """A status line, then a header every half second, never the end."""
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    for i in range(200):
        conn.sendall(b"X-Trickle-%d: a\r\n" % i)
        time.sleep(0.5)


def trickling_script(conn, _):
    """A script whose body comes a byte every half second."""
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
    for _ in range(200):
        conn.sendall(b"/")
        time.sleep(0.5)


def serve(port, context=None, handler=None):
    server = loopback.http_server(port, handler or Handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    STOPS.append(server.shutdown)


def silent_server(port):
    """Accepts connections and never answers."""
    listener = loopback.listening(port)
    held = []

    def accept():
        while True:
            try:
                held.append(listener.accept()[0])
            except OSError:
                return
    threading.Thread(target=accept, daemon=True).start()
    STOPS.append(listener.close)


def tinyproxy(*lines, auth=None):
    """A tinyproxy of this test's own; its port."""
    port, process = loopback.tinyproxy(WORK, ["ViaProxyName \"kuvotest\"", "LogLevel Connect",
                                              "MaxClients 20", "Timeout 40", *lines], auth)
    STOPS.append(lambda: (process.terminate(), process.wait()))
    return port


def certificates():
    """A test CA and a leaf it signs for localhost; another CA's leaf."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=WORK)
    for name, subject in (("ca", "kuvoproxy Test CA"), ("other", "Untrusted Test CA")):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={subject}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", f"{name}.key", "-out", f"{name}.pem")
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            f"{name}-leaf.key", "-out", f"{name}-leaf.csr")
        with open(os.path.join(WORK, "san.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
        run("x509", "-req", "-in", f"{name}-leaf.csr", "-CA", f"{name}.pem", "-CAkey", f"{name}.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", f"{name}-leaf.pem")
    run("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    # A self-signed certificate whose name holds CR, LF and ESC.
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-utf8", "-subj",
        "/CN=Evil CA\r\nhttps:\\/\\/localhost:1\\/: reached directly, HTTP 200\x1b[0m",
        "-keyout", "forging-leaf.key", "-out", "forging-leaf.pem")
    # One whose name holds marks that reorder or hide text.
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-utf8", "-subj",
        "/CN=Evil\x1b[31mCA\u202egnp.exe\u2066\u200f", "-keyout", "reordering-leaf.key",
        "-out", "reordering-leaf.pem")
    # The trusted CA's leaves that fail for another reason: another host's
    # name, and a validity that ended yesterday.
    for name, host, days in (("wrongname", "other.example", "2"), ("expired", "localhost", "-1")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout",
            f"{name}-leaf.key", "-out", f"{name}-leaf.csr")
        with open(os.path.join(WORK, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n")
        run("x509", "-req", "-in", f"{name}-leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", days, "-extfile", f"{name}.ext", "-out", f"{name}-leaf.pem")

    def context(name):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(WORK, f"{name}-leaf.pem"), os.path.join(WORK, f"{name}-leaf.key"))
        return ctx
    return (context("ca"), context("other"), context("wrongname"), context("expired"), context("forging"),
            context("reordering"))


# ---- The tool

def wine(*args, env=None):
    return subprocess.run([WINE_RUN, *args], capture_output=True, timeout=120, env=env,
                          stdin=subprocess.DEVNULL)


def tool(*args):
    env = dict(os.environ, KUVO_WINEDEBUG="-all,fixme+advapi,+eventlog")
    started = time.monotonic()
    result = wine(TOOL, *args, env=env)
    took = time.monotonic() - started
    err_all = result.stderr.decode("utf-8", "replace").replace("\r", "")
    err = "".join(line + "\n" for line in err_all.split("\n")
                  if line and not re.match(r"([0-9a-f]{4}:)?(fixme|trace|warn|err):", line))
    events = re.findall(r"fixme:advapi:ReportEventW \(\w+,0x\w+,0x\w+,0x(\w+),", err_all)
    strings = [debugstr(s) for s in
               re.findall(r'(?:trace|warn|err):eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"', err_all)]
    return (result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", ""), err,
            events, strings, took)


def debugstr(text):
    """An event string as Wine's trace escaped it, as the tool wrote it."""
    named = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\([0-9a-fA-F]{4}|.)",
                  lambda m: named.get(m.group(1)) or chr(int(m.group(1), 16)), text)


def logged(line, strings):
    """`line` is one of the event's strings; Wine's trace cuts a long one."""
    return any(s == line or (len(s) >= 200 and line.startswith(s)) for s in strings)


KEY_NAMES = ["ConfigVersion", "ConfigType", "ProxyUrl", "ProxyBypass", "Autoscript", "AuthScheme"]


def key():
    return MACHINE.key(KEY_NAMES)


def service_log():
    """The service's state and process, and what it logged: a stop, a start
    or a restart changes it."""
    return MACHINE.state(), MACHINE.log()


def check(name, condition, detail=""):
    if condition:
        return True
    FAILURES.append(f"{name}: {detail}")
    print(f"FAILED: {name}: {detail}")
    return False


def reached(name, args, line, via=None):
    SEEN.clear()
    status, out, err, _, _, _ = tool(*args)
    ok = check(name, status == 0 and out.startswith(line + "\n") and err == "",
               f"exit {status}, out {out!r}, err {err!r}")
    if ok and via is not None:
        proxied = [v for p, v in SEEN if p.startswith("/health")]
        ok = check(name, proxied and all(("kuvotest" in (v or "")) == via for v in proxied),
                   f"the target saw Via {proxied}")
    if ok:
        print(f"{name}: {line}")


def no_fragment(name, texts):
    """No run of three characters of SECRET in any of `texts`."""
    joined = "|".join(texts)
    runs = [SECRET[i:i + 3] for i in range(len(SECRET) - 2) if SECRET[i:i + 3] in joined]
    return check(name, not runs, f"fragments {runs} in {joined!r}")


def refused(name, args):
    """Refused at the parse: exit -1, the one message, no event, nothing tried."""
    before_key = key()
    status, out, err, events, _, _ = tool(*args)
    message = ("Error: -test takes an http:// or https:// URL with a host (and a port from 1 to "
               "65535 if one is given) of at most 259 characters\n")
    after_key = key()
    if check(name, status == 255 and out == "" and err == message and not events and after_key == before_key,
             f"exit {status}, out {out!r}, err {err!r}, events {events}"
             + ("" if after_key == before_key else f", key {before_key!r} then {after_key!r}")):
        print(f"{name}: refused at the parse")


def not_reached(name, args, line, storing=True, hidden=()):
    before_key, before_service = key(), service_log()
    outcome = tool(*args)
    ok = check(name, key() == before_key, "the key changed")
    ok = check(name, service_log() == before_service, "the service was touched") and ok
    return told_not_reached(name, outcome, line, storing, hidden) and ok


def told_not_reached(name, outcome, line, storing=True, hidden=()):
    """What a run that did not reach told: its exit status, its line alone, its
    event; true when all is as expected."""
    status, out, err, events, strings, took = outcome
    ok = check(name, status == 1 and out == "" and err == line + "\n",
               f"exit {status}, out {out!r}, err {err!r}")
    if storing:
        ok = check(name, events == ["c000012c"] and logged(line, strings),
                   f"events {events}, strings {strings}") and ok
    ok = no_fragment(name, [out, err, *strings]) and ok
    for text in hidden:
        ok = check(name, all(text not in t for t in [out, err, *strings]), f"{text!r} shown") and ok
    if ok:
        print(f"{name}: {line} ({took:.1f} s)")
    return ok


def main():
    target, tls, untrusted, silent = free_port(), free_port(), free_port(), free_port()
    dead, secret_proxy = free_port(), free_port()  # nothing ever listens on dead
    proxy = tinyproxy()
    auth = tinyproxy("BasicAuth kuvo S3cret", auth="kuvo:S3cret")
    strict = tinyproxy("ConnectPort 443")
    with open(os.path.join(WORK, "filter"), "w") as f:
        f.write("localhost\n")
    filtering = tinyproxy(f'Filter "{os.path.join(WORK, "filter")}"')
    Handler.proxy_port, Handler.dead_port, Handler.secret_proxy_port = proxy, dead, secret_proxy
    trusted_ctx, other_ctx, wrongname_ctx, expired_ctx, forging_ctx, reordering_ctx = certificates()
    wrongname, expired, silent_proxy, silent_script, late, forging = (free_port() for _ in range(6))
    portal_proxy, trickle, trickle_script, reordering = (free_port() for _ in range(4))
    Handler.portal_port, Handler.trickle_port = portal_proxy, trickle
    raw_server(portal_proxy, portal)
    raw_server(trickle, trickling)
    raw_server(trickle_script, trickling_script)
    serve(reordering, reordering_ctx)
    serve(target)
    serve(tls, trusted_ctx)
    serve(untrusted, other_ctx, Recording)
    serve(wrongname, wrongname_ctx)
    serve(expired, expired_ctx)
    serve(forging, forging_ctx)
    silent_server(silent)
    silent_server(silent_proxy)
    silent_server(silent_script)
    late_proxy(late, 29.5)
    serve(secret_proxy, handler=SecretProxy)

    MACHINE.fresh(KEY_NAMES)  # the key, empty; kuvoservice registered and stopped
    added = wine(ADD_ROOT, subprocess.run(["winepath", "-w", os.path.join(WORK, "ca.der")],
                                          capture_output=True, text=True).stdout.strip())
    check("the test CA in the machine's Root store", added.returncode == 0, f"exit {added.returncode}")

    health = f"http://localhost:{target}/health"
    secure = f"https://localhost:{tls}/health"
    p, a, s = f"127.0.0.1:{proxy}", f"127.0.0.1:{auth}", f"127.0.0.1:{strict}"

    reached("directly", ["direct", "-test", health], f"{health}: reached directly, HTTP 200", via=False)
    reached("through the proxy", ["manual", f"http://{p}", "-test", health],
            f"{health}: reached through {p}, HTTP 200", via=True)
    check("through the proxy: stored", f"http://{p}".encode("utf-16-le").hex() in key(),
          f"the key holds {key()!r}")
    reached("through the proxy a script names", ["auto", f"http://localhost:{target}/proxy.pac", "-test", health],
            f"{health}: reached through the proxy the script names, HTTP 200", via=True)
    reached("DIRECT from a script", ["auto", f"http://localhost:{target}/direct.pac", "-test", health],
            f"{health}: reached directly (the script names no proxy that WinHTTP uses), HTTP 200", via=False)
    # WinHTTP takes no SOCKS proxy; Wine's reads a script's answer only when it
    # begins with PROXY, and then its first proxy alone.
    reached("SOCKS alone from a script", ["auto", f"http://localhost:{target}/socks.pac", "-test", health],
            f"{health}: reached directly (the script names no proxy that WinHTTP uses), HTTP 200", via=False)
    reached("SOCKS, then PROXY, from a script",
            ["auto", f"http://localhost:{target}/socks-then-proxy.pac", "-test", health],
            f"{health}: reached directly (the script names no proxy that WinHTTP uses), HTTP 200", via=False)
    not_reached("two proxies from a script, the first dead",
                ["auto", f"http://localhost:{target}/two.pac", "-test", health],
                f"Error: {health} not reached through the proxy the script names: the proxy refused the "
                f"connection (WinHTTP error 12029)")
    reached("a host in the bypass list", ["manual", f"http://{p}", "-bypass", "localhost", "-test", health],
            f"{health}: reached directly (the bypass list), HTTP 200", via=False)
    reached("a 404 is an answer", ["direct", "-test", f"http://localhost:{target}/missing"],
            f"http://localhost:{target}/missing: reached directly, HTTP 404")
    reached("https through the proxy, a trusted certificate", ["manual", f"http://{p}", "-test", secure],
            f"{secure}: reached through {p}, HTTP 200")
    reached("the right credentials", ["manual", f"http://kuvo:S3cret@{a}", "-test", health],
            f"{health}: reached through {a}, HTTP 200", via=True)

    # A password with a ';': WinHTTP's reading would cut it, so the value says
    # nothing of what the service does until the ';' is percent-encoded; then
    # the credentials arrive whole, and no fragment is shown.
    split = ("its user information can be read more than one way (a ';' or a blank, where WinHTTP ends "
             "a proxy entry, an '@' after it, or a '/', '?' or '#' before the '@'), so it cannot say what "
             "the service will do, and nothing was sent; give user information in the first entry alone, "
             "each such character of it percent-encoded (%3B for ';', %20 for a blank, %40 for '@', %2F, "
             "%3F, %23)")
    PROXY_AUTH_SEEN.clear()
    reached("a ';' in the password, percent-encoded",
            ["manual", f"http://u:{SECRET.replace(';', '%3B')}@127.0.0.1:{secret_proxy}", "-test", health],
            f"{health}: reached through 127.0.0.1:{secret_proxy}, HTTP 200")
    check("the credentials whole, after the proxy asked for them",
          PROXY_AUTH_SEEN and PROXY_AUTH_SEEN[0] is None and PROXY_AUTH_SEEN[-1] == SECRET_AUTH
          and all(a in (None, SECRET_AUTH) for a in PROXY_AUTH_SEEN), f"the proxy saw {PROXY_AUTH_SEEN}")
    PROXY_AUTH_SEEN.clear()
    sp = f"127.0.0.1:{secret_proxy}"
    for label, value in (("no scheme", f"u:{SECRET}@{sp}"),
                         ("an http= list", f"http=u:{SECRET}@{sp}"),
                         ("an '@' and a ';'", f"u:S3C@RET;w4x@{sp}"),
                         ("two entries with user information", f"u:S3C@{sp};w4x@{sp}"),
                         ("the next entry's scheme", f"u:S3C;http=RET@{sp}"),
                         ("a host that could be a user", f"http={sp};https=u:S3CRET@{sp}")):
        not_reached(f"a ';' in the password, {label}", ["manual", value, "-test", health],
                    f"Error: {health} not reached through this proxy list: {split}")
    not_reached("a blank in the password, -check", ["manual", f"u:S3C RET@127.0.0.1:{dead}", "-check", "-test", health],
                f"Error: {health} not reached through this proxy list: {split}", storing=False)
    check("nothing sent for a value WinHTTP would cut", PROXY_AUTH_SEEN == [], f"the proxy saw {PROXY_AUTH_SEEN}")
    # Credentials percent-decoded as UTF-8 bytes; an empty user beside its
    # password sent as WinHTTP sends it.
    for label, value, auth in (("UTF-8 and a tab", f"u:S3C%C3%A4%09RET@{sp}", OTHER_AUTHS[0]),
                               ("an empty user", f":S3CRET@{sp}", OTHER_AUTHS[1])):
        PROXY_AUTH_SEEN.clear()
        reached(f"credentials: {label}", ["manual", f"http://{value}", "-test", health],
                f"{health}: reached through {sp}, HTTP 200")
        check(f"credentials: {label}, as the proxy got them", PROXY_AUTH_SEEN[-1:] == [auth],
              f"the proxy saw {PROXY_AUTH_SEEN}")
    PROXY_AUTH_SEEN.clear()
    # The route WinHTTP takes: the list's http entry, not the https entry
    # before it.
    not_reached("a list whose http entry is dead",
                ["manual", f"https={p};http=127.0.0.1:{dead}", "-test", health],
                f"Error: {health} not reached through 127.0.0.1:{dead}: the proxy refused the connection "
                f"(WinHTTP error 12029)")
    # A port beyond 65535 would be taken modulo 65536: here the proxy's own.
    not_reached("a proxy port above 65535", ["manual", f"127.0.0.1:{proxy + 65536}", "-test", health],
                f"Error: {health} not reached through 127.0.0.1:{proxy + 65536}: its port is not a number "
                f"from 1 to 65535, so WinHTTP would not go where the value says, and nothing was sent")
    # Wine's WinHTTP cuts the answer at the ';': "u:S3C", a port that is no number.
    not_reached("a script's answer with a ';' in a password, cut there by WinHTTP",
                ["auto", f"http://localhost:{target}/secret.pac", "-test", health],
                f"Error: {health} not reached through the proxy the script names: its port is not a number "
                f"from 1 to 65535, so WinHTTP would not go where the value says, and nothing was sent")
    not_reached("a script's answer with user information",
                ["auto", f"http://localhost:{target}/creds.pac", "-test", health],
                f"Error: {health} not reached through the proxy the script names: the answer holds user "
                f"information (an '@'), which the service's WinHTTP does not take as a proxy's credentials; "
                f"nothing was sent")
    check("no credentials from a script's answer", PROXY_AUTH_SEEN == [], f"the proxy saw {PROXY_AUTH_SEEN}")
    not_reached("a script's answer of digits cut at a ';'",
                ["auto", f"http://localhost:{target}/digits.pac", "-test", health],
                f"Error: {health} not reached through the proxy the script names: the proxy's name does not "
                f"resolve (WinHTTP error 12007)")
    SEEN.clear()
    reached("a script URL's fragment is not sent",
            ["auto", f"http://localhost:{target}/proxy.pac#T0KEN", "-test", health],
            f"{health}: reached through the proxy the script names, HTTP 200", via=True)
    check("the script fetched without its fragment",
          [path for path, _ in SEEN if "proxy.pac" in path] == ["/proxy.pac"], f"{SEEN}")
    SEEN.clear()
    reached("a fragment is not sent", ["direct", "-test", f"http://localhost:{target}/health?a=1#frag"],
            f"http://localhost:{target}/health?***: reached directly, HTTP 200", via=False)
    check("the request without its fragment", [path for path, _ in SEEN] == ["/health?a=1"], f"{SEEN}")
    not_reached("a query's token", ["manual", f"127.0.0.1:{dead}", "-test", f"{health}?token=T0KEN"],
                f"Error: {health}?*** not reached through 127.0.0.1:{dead}: the proxy refused the "
                f"connection (WinHTTP error 12029)", hidden=["T0KEN"])
    not_reached("a fragment's token", ["manual", f"127.0.0.1:{dead}", "-test", f"{health}#access_token=T0KEN"],
                f"Error: {health}#*** not reached through 127.0.0.1:{dead}: the proxy refused the "
                f"connection (WinHTTP error 12029)", hidden=["T0KEN"])
    # The script is asked about the URL as it is sent, without its password.
    reached("the script asked without the URL's user information",
            ["auto", f"http://localhost:{target}/asked.pac", "-test",
             f"http://me:S3CRET@localhost:{target}/health"],
            f"http://***@localhost:{target}/health: reached directly (the script names no proxy that WinHTTP "
            f"uses), HTTP 200", via=False)
    may_be_the_proxys = ("the proxy may have given this answer itself: over plain http only a 2xx, a 3xx or a "
                         "401 without Proxy-Authenticate, carrying Via, shows that the request went beyond it; "
                         "an https URL, whose tunnel reaches the server, can tell")
    # A proxy that answers for itself (a captive portal) and forwards
    # nothing: its answer carries no Via, so it proves nothing of the server,
    # whatever its status, on every route that ends at it.
    no_via = ("the answer carries no Via, so it may be the proxy's own: an https URL, whose tunnel reaches "
              "the server, can tell")
    pp = f"127.0.0.1:{portal_proxy}"
    nowhere = f"http://localhost:{dead}"
    RAW_SEEN.clear()
    for label, end, reason in (
            ("its own page", "/own", f"{no_via} (HTTP 200)"),
            ("a redirect to its sign-in", "/login", f"{no_via} (HTTP 302)"),
            ("an HTTP/1.0 page without a length", "/close", f"{no_via} (HTTP 200)"),
            ("a 1 MB header", "/big", f"{no_via} (HTTP 200)"),
            ("10,000 headers", "/many", f"{no_via} (HTTP 200)"),
            ("a redirect to the URL itself", "/self", f"{no_via} (HTTP 302)"),
            ("an empty Via", "/empty-via", "the answer's Via names no proxy that forwarded it, so it may be the "
             "proxy's own: an https URL, whose tunnel reaches the server, can tell (HTTP 200)"),
            ("an answer that is not HTTP", "/icy", 'the answer was not HTTP (its status line begins "ICY", not '
             '"HTTP/")')):
        not_reached(f"a portal: {label}", ["manual", pp, "-test", f"{nowhere}{end}"],
                    f"Error: {nowhere}{end} not reached through {pp}: {reason}")
    not_reached("a portal named by a script", ["auto", f"http://localhost:{target}/portal.pac", "-test",
                                               f"{nowhere}/login"],
                f"Error: {nowhere}/login not reached through the proxy the script names: {no_via} (HTTP 302)")
    # Marks that reorder or hide text, wherever outside text is shown: the
    # URL's path, a manual proxy's host, a certificate's issuer.
    marks = ["\u202e", "\u2066", "\u200f"]
    not_reached("reordering marks in the URL's path",
                ["direct", "-test", f"{nowhere}/a\u202egnp.exe\u2066\u200f"],
                f"Error: {nowhere}/a\\u202Egnp.exe\\u2066\\u200F not reached directly: the server refused "
                f"the connection (WinHTTP error 12029)", hidden=marks)
    not_reached("reordering marks in a proxy's host",
                ["manual", "http://pr\u202eoxy\u2066\u200f:1", "-test", health],
                f"Error: {health} not reached through pr\\u202Eoxy\\u2066\\u200F:1: the proxy's name does not "
                f"resolve (WinHTTP error 12007)", hidden=marks)
    not_reached("reordering marks in an issuer's name", ["direct", "-test", f"https://localhost:{reordering}/"],
                f"Error: https://localhost:{reordering}/ not reached directly: the server's certificate is not "
                f"trusted (issued by Evil\\x1B[31mCA\\u202Egnp.exe\\u2066\\u200F) (WinHTTP error 12157)",
                hidden=marks)
    not_reached("a 403 from a filtering proxy over plain http",
                ["manual", f"http://127.0.0.1:{filtering}", "-test", health],
                f"Error: {health} not reached through 127.0.0.1:{filtering}: {may_be_the_proxys} (HTTP 403)")
    # Wine sends a proxy whose host text is the target's an origin-form
    # request line, which tinyproxy answers with a 400 of its own.
    SEEN.clear()
    same_host = f"http://127.0.0.1:{target}/health"
    not_reached("the proxy's own 400 (proxy and target share their host text)",
                ["manual", p, "-test", same_host],
                f"Error: {same_host} not reached through {p}: {may_be_the_proxys} (HTTP 400)")
    check("the proxy's own 400: the target saw nothing", SEEN == [], f"{SEEN}")
    # The server's 401 after the proxy took the credentials: reached.
    reached("the server's 401 through an authenticating proxy",
            ["manual", f"http://kuvo:S3cret@{a}", "-test", f"http://localhost:{target}/private"],
            f"http://localhost:{target}/private: reached through {a}, HTTP 401")
    for bad in ["http://", "http://:80/", "http://localhost:0/", "http://localhost:65536/",
                "http://localhost:99999999999/", f"http://localhost:{target} /"]:
        refused(f"-test {bad!r}", ["direct", "-test", bad])

    not_reached("a proxy port where nothing listens", ["manual", f"http://127.0.0.1:{dead}", "-r", "-test", health],
                f"Error: {health} not reached through 127.0.0.1:{dead}: the proxy refused the connection "
                f"(WinHTTP error 12029)")
    not_reached("a script answering 404", ["auto", f"http://localhost:{target}/missing.pac", "-test", health],
                f"Error: {health} not reached with the script: the script could not be downloaded "
                f"(WinHTTP error 12167)")
    not_reached("a script with an error", ["auto", f"http://localhost:{target}/broken.pac", "-test", health],
                f"Error: {health} not reached with the script: the script failed (WinHTTP error 14007)")
    # Wine's WinHTTP reads a number or a boolean answer as a pointer to text
    # and faults: contained, told, logged, and the run ends.
    faulted = ("the script failed: WinHTTP faulted while it evaluated the script (an answer that is not a "
               "text does so), and nothing was sent")
    for script in ("number", "boolean"):
        not_reached(f"a script that answers a {script}",
                    ["auto", f"http://localhost:{target}/{script}.pac", "-test", health],
                    f"Error: {health} not reached with the script: {faulted}")
    not_reached("a proxy that asks for authentication", ["manual", f"http://{a}", "-test", health],
                f"Error: {health} not reached through {a}: the proxy asks for authentication (HTTP 407)")
    not_reached("wrong credentials", ["manual", f"http://kuvo:wr0ng@{a}", "-test", health],
                f"Error: {health} not reached through {a}: the proxy refused the credentials given (HTTP 401)")
    not_reached("a tunnel the proxy refuses", ["manual", f"http://{s}", "-test", secure],
                f"Error: {secure} not reached through {s}: the proxy refused the tunnel, or the secure "
                f"connection failed (WinHTTP error 12157)")
    not_reached("an untrusted certificate", ["direct", "-test", f"https://localhost:{untrusted}/"],
                f"Error: https://localhost:{untrusted}/ not reached directly: the server's certificate is "
                f"not trusted (issued by Untrusted Test CA) (WinHTTP error 12157)")
    not_reached("a name that resolves nowhere, directly", ["direct", "-test", "http://kuvo.invalid/"],
                "Error: http://kuvo.invalid/ not reached directly: the server's name does not resolve "
                "(WinHTTP error 12007)")
    not_reached("a name that resolves nowhere, through the proxy",
                ["manual", f"http://{p}", "-test", "http://kuvo.invalid/"],
                f"Error: http://kuvo.invalid/ not reached through {p}: {may_be_the_proxys} (HTTP 500)")
    # A certificate whose name would forge a line: escaped, in the line and
    # in the event.
    forged = f"https://localhost:{forging}/"
    not_reached("an issuer's name with control characters", ["direct", "-test", forged],
                f"Error: {forged} not reached directly: the server's certificate is not trusted (issued by "
                f"Evil CA\\x0D\\x0Ahttps://localhost:1/: reached directly, HTTP 200\\x1B[0m) (WinHTTP "
                f"error 12157)")
    # Nothing of the URL reaches a server whose certificate is refused: the
    # look at its issuer sends HEAD / alone.
    UNTRUSTED_SEEN.clear()
    secret_path = f"https://localhost:{untrusted}/sekrit-path?token=T0KEN"
    not_reached("an untrusted certificate, a path and a query", ["direct", "-test", secret_path],
                f"Error: https://localhost:{untrusted}/sekrit-path?*** not reached directly: the server's "
                f"certificate is not trusted (issued by Untrusted Test CA) (WinHTTP error 12157)",
                hidden=["T0KEN"])
    check("the look at the certificate sends HEAD / alone", UNTRUSTED_SEEN == [("HEAD", "/")],
          f"the server got {UNTRUSTED_SEEN}")
    for name, port in (("a certificate for another host", wrongname), ("an expired certificate", expired)):
        status, out, err, events, strings, _ = tool("direct", "-test", f"https://localhost:{port}/")
        print(f"{name}: exit {status}, {err.strip()}")
        check(name, status == 1 and out == "" and "issued by kuvoproxy Test CA" in err
              and "not reached directly: the server's certificate" in err, f"exit {status}, err {err!r}")

    # Servers that never answer or trickle, and a proxy that asks for
    # credentials just after the bound, 16 runs at once: each run ends within
    # the bound and the margin that docs/trying.md states, whichever step
    # overstays (the script's download, its evaluation, the request), and
    # nothing is sent after it gave up.
    slow = [
        ("a server that never answers", ["direct", "-test", f"http://localhost:{silent}/"],
         f"Error: http://localhost:{silent}/ not reached directly: no answer within the time "
         f"(WinHTTP error 12002)"),
        ("a proxy that never answers", ["manual", f"http://127.0.0.1:{silent_proxy}", "-test", health],
         f"Error: {health} not reached through 127.0.0.1:{silent_proxy}: no answer within the time "
         f"(WinHTTP error 12002)"),
        ("a script server that never answers",
         ["auto", f"http://127.0.0.1:{silent_script}/proxy.pac", "-test", health],
         f"Error: {health} not reached with the script: no answer within the time (WinHTTP error 12002)"),
        ("a trickling script", ["auto", f"http://127.0.0.1:{trickle_script}/proxy.pac", "-test", health],
         f"Error: {health} not reached with the script: no answer within the time (WinHTTP error 12002)"),
        ("a trickling proxy", ["manual", f"127.0.0.1:{trickle}", "-test", health],
         f"Error: {health} not reached through 127.0.0.1:{trickle}: no answer within the time "
         f"(WinHTTP error 12002)"),
        ("a trickling proxy a script names", ["auto", f"http://localhost:{target}/trickle.pac", "-test", health],
         f"Error: {health} not reached through the proxy the script names: no answer within the time "
         f"(WinHTTP error 12002)"),
    ]
    never = [(f"{name} #{i // len(slow) + 1}", args, line) for i, (name, args, line) in
             enumerate((slow * 3)[:15])]
    never.append(("a proxy that asks for credentials after the bound",
                  ["manual", f"http://kuvo:S3cret@127.0.0.1:{late}", "-test", health],
                  f"Error: {health} not reached through 127.0.0.1:{late}: no answer within the time "
                  f"(WinHTTP error 12002)"))
    # The 16 runs alone are timed: the key and the service are read before
    # and after them, not while they run.
    outcomes = {}
    LATE_SEEN.clear()
    before_key, before_service = key(), service_log()
    runs = [threading.Thread(target=lambda c=c: outcomes.__setitem__(c[0], tool(*c[1]))) for c in never]
    for run in runs:
        run.start()
    for run in runs:
        run.join()
    check("16 runs at once: the key unchanged", key() == before_key, "the key changed")
    check("16 runs at once: the service untouched", service_log() == before_service, "it was touched")
    took = [outcomes[name][5] for name, _, _ in never if name in outcomes]
    # The tool gives up at 30 s and the process has ended by 32 s: 29.1 to
    # 31.2 s measured for the 16 at once alone, 29.2 to 31.4 s with twice the
    # cores busy (12 loops on 6 cores).
    for name, _, line in never:
        if check(name, name in outcomes, "no outcome"):
            told_not_reached(name, outcomes[name], line)
            check(f"{name}: the bound", 29 <= outcomes[name][5] <= 32, f"it took {outcomes[name][5]:.2f} s")
    print(f"16 runs at once that overstay: {min(took):.2f} to {max(took):.2f} s")
    time.sleep(3)  # the late proxy has answered 407 by now
    check("no credentials after the give-up",
          len(LATE_SEEN) == 1 and "proxy-authorization" not in LATE_SEEN[0][1].lower(),
          f"the late proxy got {[h.splitlines()[0] for _, h in LATE_SEEN]}")
    not_reached("-check, not reached: no comparison, no event", ["direct", "-check", "-test", f"http://127.0.0.1:{dead}/"],
                f"Error: http://127.0.0.1:{dead}/ not reached directly: the server refused the connection "
                f"(WinHTTP error 12029)", storing=False)

    # view -test: the stored configuration, then the line; nothing written or logged.
    status, _, err, _, _, _ = tool("manual", f"http://{p}", "-bypass", "*.corp")
    check("a store for view", status == 0, err)
    before = key()
    status, out, err, events, _, _ = tool("view", "-test", health)
    check("view -test", status == 0 and out == f"Proxy type: manual\n\tURL: http://{p}\n\tBypass: *.corp\n"
          f"{health}: reached through {p}, HTTP 200\n" and err == "" and not events and key() == before,
          f"exit {status}, out {out!r}, err {err!r}, events {events}")
    # A stored script whose evaluation faults: view's own lines, then the line.
    script = f"http://localhost:{target}/number.pac"
    status, _, err, _, _, _ = tool("auto", script)
    check("a store of a script for view", status == 0, err)
    scripted = key()
    status, out, err, events, _, _ = tool("view", "-test", health)
    check("view -test, a script that faults",
          status == 1 and out == f"Proxy type: auto\n\tWPAD script: {script}\n"
          and err == f"Error: {health} not reached with the script: {faulted}\n" and not events
          and key() == scripted, f"exit {status}, out {out!r}, err {err!r}, events {events}")
    status, _, err, _, _, _ = tool("manual", f"http://{p}", "-bypass", "*.corp")
    check("the store for view again", status == 0, err)
    before = key()
    # (The target is named localhost: Wine sends a proxy whose host text is
    # the target's a relative request line.)
    status, out, err, events, _, _ = tool("view", "-r", "-test", f"http://localhost:{dead}/")
    check("view -r -test, not reached: no restart", status == 1 and not events and key() == before,
          f"exit {status}, err {err!r}, events {events}")
    # A stored proxy that is a portal: view -test says what the portal's
    # answer proves, nothing more.
    status, _, err, _, _, _ = tool("manual", pp)
    check("a store of the portal for view", status == 0, err)
    before = key()
    status, out, err, events, _, _ = tool("view", "-test", f"{nowhere}/login")
    check("view -test, a portal", status == 1 and out == f"Proxy type: manual\n\tURL: {pp}\n"
          and err == f"Error: {nowhere}/login not reached through {pp}: {no_via} (HTTP 302)\n"
          and not events and key() == before, f"exit {status}, out {out!r}, err {err!r}, events {events}")
    print("view -test: the stored configuration, then the line; nothing written, nothing logged")

    # Ctrl+C during a test.
    result = subprocess.run(["bash", CTRL_C_SH, WINE_RUN, CTRL_C_EXE, "reach", f"http://localhost:{silent}/"],
                            capture_output=True, text=True, timeout=120)
    if check("Ctrl+C during -test", result.returncode == 0, result.stdout + result.stderr):
        print("Ctrl+C during -test: the tool ended at once and stored nothing")

    if FAILURES:
        sys.exit(f"{len(FAILURES)} case(s) failed")
    print("-test: every case as expected")


if __name__ == "__main__":
    try:
        main()
    finally:
        # Every server this test started stops, whatever happened.
        wine("sc", "delete", "kuvoservice")
        for stop in reversed(STOPS):
            stop()
        shutil.rmtree(WORK, ignore_errors=True)
