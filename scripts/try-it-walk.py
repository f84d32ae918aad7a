#!/usr/bin/env python3
"""Follows docs/trying-it.md on this Debian machine as a new reader would,
from the page alone, and fails on the first step that does not do what the
page says:

  ```sh           lines run one after another by bash from the project's folder,
                  with a HOME of this walk's own (the page's ~/kuvoproxy-try is
                  then a machine of its own); the page's own command makes the
                  machine; a line that opens the machine's console (`... wine
                  cmd`) opens the console the next blocks are typed into
  ```sh terminal  each line a server left running in a terminal of its own
  ```cmd          lines typed into that console one at a time, each waited for
                  (its prompt back) and ending with 0 (`echo %ERRORLEVEL%`)
  ```             after a console block: what its lines print, both streams, exactly
                  (a console block shown without one prints nothing)

{VERSION} is this package's version and dist/ its folder. The page's ports
(8899 for its tinyproxy, 8000 for its web server) are replaced by ports of
this walk's own, and the two servers are proved to be the walk's own (a
token file of the web server's folder, fetched through the proxy) before
the console lines use them. Every process it starts is stopped by its
process group's id.

  scripts/try-it-walk.py PACKAGE.msi
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import loopback  # noqa: E402

PAGE = os.path.join(ROOT, "docs", "trying-it.md")
PAGE_PORTS = {"8899": "proxy", "8000": "web"}
PROMPT = re.compile(rb"\r?\n?[A-Za-z]:\\[^\r\n>]*>\Z")
STARTED = []  # the process groups to stop


def fail(text):
    sys.exit(f"try-it page FAILED: {text}")


def blocks(text):
    """(kind, lines, shown) in the page's order; shown: the lines of the plain
    block that follows a console block (None when there is none)."""
    found = []
    fence, body = None, []
    after_console = False
    for line in text.split("\n"):
        if fence is None:
            match = re.fullmatch(r"\s*```(.*)", line)
            if match:
                fence, body = match.group(1).strip(), []
            elif line.strip():
                after_console = False
            continue
        if line.strip() == "```":
            if fence == "" and after_console:
                found[-1] = (found[-1][0], found[-1][1], body)
            elif fence in ("sh", "sh terminal", "cmd"):
                found.append((fence, body, None))
            elif fence == "":
                fail("a plain block that follows no console block")
            after_console = fence == "cmd"
            fence = None
            continue
        body.append(line.strip() if fence != "" else line)
    return found


class Console:
    """The machine's console, opened by the page's line, its lines typed in."""

    def __init__(self, line, env):
        self.line = line
        self.process = subprocess.Popen(["bash", "-c", line], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, cwd=ROOT, env=env, start_new_session=True)
        STARTED.append(self.process)
        self.read_to_prompt(120)

    def read_to_prompt(self, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while not PROMPT.search(data):
            left = deadline - time.monotonic()
            if left <= 0:
                fail(f"the console gave no prompt within {timeout} s; it printed {data!r}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    fail(f"the console ({self.line}) ended with {self.process.wait()}; it printed {data!r}")
                data += chunk
        return PROMPT.sub(b"", data)

    def type(self, line):
        """What `line` printed, and its ERRORLEVEL."""
        self.process.stdin.write(line.encode("utf-8") + b"\r\n")
        self.process.stdin.flush()
        printed = self.read_to_prompt(300)
        self.process.stdin.write(b"echo kuvo-errorlevel %ERRORLEVEL%\r\n")
        self.process.stdin.flush()
        status = re.fullmatch(rb"kuvo-errorlevel (-?\d+)\r?\n", self.read_to_prompt(60))
        return printed.decode("utf-8", "replace").replace("\r\n", "\n"), int(status.group(1)) if status else None

    def close(self):
        self.process.stdin.write(b"exit\r\n")
        self.process.stdin.flush()
        rest = self.process.stdout.read()
        if self.process.wait(timeout=60) != 0 or rest.strip():
            fail(f"the console's exit: status {self.process.returncode}, it printed {rest!r}")


def prove_servers(home, lines, ports, servers):
    """The page's web server and tinyproxy are this walk's own: a token file
    put in the web server's folder comes back, directly and through the proxy."""
    folder = next((m.group(1) for m in (re.search(r"--directory (\S+)", l) for l in lines) if m), None)
    if folder is None:
        fail("no web server folder (--directory) among the page's servers")
    folder = os.path.join(ROOT, folder.replace("~", home, 1))
    token = os.urandom(8).hex()
    with open(os.path.join(folder, "kuvo-token"), "w") as f:
        f.write(token)
    url = f"http://localhost:{ports['web']}/kuvo-token"
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    proxied = urllib.request.build_opener(urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{ports['proxy']}"}))
    deadline = time.monotonic() + 20
    while True:
        try:
            if all(o.open(url, timeout=2).read().decode() == token for o in (direct, proxied)):
                break
        except OSError:
            pass
        if time.monotonic() > deadline or any(p.poll() is not None for p in servers):
            fail("the page's servers did not start as this walk's own (a server ended, or another answers)")
        time.sleep(0.1)
    os.remove(os.path.join(folder, "kuvo-token"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    package = os.path.realpath(sys.argv[1])
    version = re.fullmatch(r"kuvoproxy-(.+)-win64\.msi", os.path.basename(package))
    if not version:
        fail(f"{package} is not named kuvoproxy-VERSION-win64.msi")
    home = tempfile.mkdtemp(prefix="kuvoproxy-try-it.")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "KUVO_"))}
    env["HOME"] = home
    ports = {name: loopback.held_port() for name in PAGE_PORTS.values()}

    def filled(line):
        line = line.replace("{VERSION}", version.group(1))
        line = line.replace("dist/", os.path.dirname(package) + "/")
        for page_port, name in PAGE_PORTS.items():
            line = re.sub(rf"\b{page_port}\b", str(ports[name]), line)
        return line

    console = None
    ran = 0
    try:
        with open(PAGE, encoding="utf-8") as f:
            text = f.read()
        for kind, lines, shown in blocks(text):
            lines = [filled(line) for line in lines if line.strip()]
            if kind == "sh":
                for line in lines:
                    if re.search(r"\bwine cmd$", line):
                        if console is not None:
                            console.close()
                        console = Console(line, env)
                    else:
                        result = subprocess.run(["bash", "-c", line], cwd=ROOT, env=env, capture_output=True,
                                                stdin=subprocess.DEVNULL, timeout=900)
                        if result.returncode != 0:
                            fail(f"'{line}' ended with {result.returncode}:\n"
                                 + (result.stdout + result.stderr).decode("utf-8", "replace"))
                    ran += 1
            elif kind == "sh terminal":
                for port in ports.values():  # the servers bind them themselves now
                    loopback.HELD.pop(port).close()
                servers = [subprocess.Popen(["bash", "-c", line], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            start_new_session=True) for line in lines]
                STARTED.extend(servers)
                ran += len(lines)
                prove_servers(home, lines, ports, servers)
            else:
                if console is None:
                    fail(f"console lines before the page opens a console: {lines[0]}")
                printed = ""
                for line in lines:
                    if console is None:
                        fail(f"'{line}' after the console was closed")
                    if line == "exit":  # the console closes; the page opens a new one
                        console.close()
                        console = None
                        ran += 1
                        continue
                    out, status = console.type(line)
                    if status != 0:
                        fail(f"'{line}' ended with {status}; it printed:\n{out}")
                    printed += out
                    ran += 1
                want = "".join(filled(line) + "\n" for line in shown or [])
                if printed != want:
                    fail(f"what {lines[0]} printed is not what the page shows:\n{printed!r}\nthe page:\n{want!r}")
        if console is not None:
            console.close()
        print(f"docs/trying-it.md: {ran} lines ran as a reader on Debian would, and printed what the page shows")
    finally:
        for process in reversed(STARTED):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait()
        machine = os.path.join(home, "kuvoproxy-try")
        if os.path.isdir(machine):
            subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=machine), capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
