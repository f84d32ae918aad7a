#!/usr/bin/env python3
"""Readings of the machine the end-to-end tests compare, and the setup steps
they rely on, each through kuvo_machine_setup.exe and each checked before it
is used: the exit status, standard error (empty) and the output's shape. A
Wine process can end at once under load with no output (about 10 ms, exit
1); such a reading is not the machine, so it is taken again, up to ATTEMPTS
times, and only then does the test fail, with "could not read the key: ..."
(or the log, the service's state, the setup step) and what each attempt
gave.

From Python: `Machine(WINE_RUN, SETUP_EXE)` and its key(), log(), state(),
setup() and fresh(). From a shell test, one reading or step, printed on standard
output (carriage returns removed), or the failure on standard error and
exit 1:

  machine_reading.py WINE_RUN SETUP_EXE key NAME...
  machine_reading.py WINE_RUN SETUP_EXE log
  machine_reading.py WINE_RUN SETUP_EXE state
  machine_reading.py WINE_RUN SETUP_EXE setup [ARGUMENT...]
  machine_reading.py WINE_RUN SETUP_EXE fresh NAME...     the key made anew, NAMEs read back absent

WINE_RUN is what runs a Windows program (build/windows/wine-run.sh, or wine
itself in a prefix that is ready).
"""
import os
import re
import subprocess
import sys
import time

# At 1 in 6 readings lost (the injection run of CONTRIBUTING.md), eight
# losses in a row come once in 6**8 (1.7 million) readings; a suite takes
# under a thousand.
ATTEMPTS = 8
TIMEOUT = 60  # seconds; a good reading takes well under one, on a loaded machine too
SETUP_DONE = "kuvoservice registered, configuration key created\n"
STATES = {1: "STOPPED", 2: "START_PENDING", 3: "STOP_PENDING", 4: "RUNNING",
          5: "CONTINUE_PENDING", 6: "PAUSE_PENDING", 7: "PAUSED"}


class Unreadable(Exception):
    """A reading or a setup step that failed every attempt."""


class Machine:
    def __init__(self, wine_run, setup_exe, report=print):
        self.wine_run, self.setup_exe, self.report = wine_run, setup_exe, report

    def _run(self, what, args, whole):
        """Runs the setup program with `args` until `whole(stdout)` holds of an
        attempt that ended with 0 and wrote nothing on standard error."""
        env = {k: v for k, v in os.environ.items() if k != "KUVO_WINEDEBUG"}
        env["WINEDEBUG"] = "-all"
        tries = []
        for attempt in range(ATTEMPTS):
            started = time.monotonic()
            try:
                result = subprocess.run([self.wine_run, self.setup_exe, *args], capture_output=True,
                                        stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=env)
                status, out, err = result.returncode, result.stdout, result.stderr
            except subprocess.TimeoutExpired as expired:
                status, out, err = "none (killed after %d s)" % TIMEOUT, expired.stdout or b"", expired.stderr or b""
            took = (time.monotonic() - started) * 1000
            text = out.decode("utf-8", "replace").replace("\r", "")
            if status == 0 and not err and whole(text):
                if tries:
                    self.report(f"note: {what} read again after {len(tries)} incomplete reading(s): "
                                + "; ".join(tries))
                return text
            tries.append(f"exit {status} after {took:.0f} ms, stdout {text!r}, "
                         f"stderr {err.decode('utf-8', 'replace')!r}")
            time.sleep(0.1 * (attempt + 1))
        raise Unreadable(f"could not read {what}: {ATTEMPTS} attempts: " + "; ".join(tries))

    def key(self, names):
        """The values `names` of the configuration key, a line each:
        "NAME TYPE HEXBYTES" ("-" for none) or "NAME absent"."""
        def whole(text):
            lines = text.split("\n")
            return lines[-1] == "" and len(lines) == len(names) + 1 and all(
                re.fullmatch(re.escape(name) + r" (absent|\d+ (-|([0-9a-f]{2})+))", line)
                for name, line in zip(names, lines))
        return self._run("the key", ["dump", *names], whole)

    def log(self):
        """What kuvoservice logged: "start\\n" and "stop\\n" as it started and stopped."""
        return self._run("the service's log", ["log"],
                         lambda text: re.fullmatch(r"((start|stop)\n)*", text) is not None)

    def state(self):
        """(STATE, PID) of kuvoservice, such as ("RUNNING", 312), or ("absent", 0)."""
        text = self._run("the service's state", ["state"],
                         lambda t: re.fullmatch(r"kuvoservice (absent|[1-7] \d+)\n", t) is not None)
        words = text.split()
        return ("absent", 0) if words[1] == "absent" else (STATES[int(words[1])], int(words[2]))

    def fresh(self, names, also=()):
        """The configuration key made anew, empty (each of `names` read back
        absent), kuvoservice registered and stopped; the keys `also` (HKLM
        paths) deleted first, each read back gone."""
        env = dict(os.environ, WINEDEBUG="-all")
        for attempt in range(ATTEMPTS):
            for path in (r"HKLM\SOFTWARE\Obrin\QEZ_HRN\KUVOProxyConfig", *also):
                subprocess.run([self.wine_run, "reg", "delete", path, "/f"], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=env)
            self.setup()
            # Gone: reg says so (a reg process that died says nothing).
            gone = all(b"Unable to find" in subprocess.run([self.wine_run, "reg", "query", path],
                                                           capture_output=True, stdin=subprocess.DEVNULL,
                                                           timeout=TIMEOUT, env=env).stdout
                       for path in also)
            if gone and all(line.endswith(" absent") for line in self.key(names).splitlines()):
                return
            time.sleep(0.1 * (attempt + 1))
        raise Unreadable(f"could not make the machine afresh: the key or {list(also)} still there")

    def setup(self, *args):
        """A setup step: with no arguments, or values to plant, the key made
        and kuvoservice registered; with a mode (start, disable,
        writes-auth-scheme), that mode, which prints nothing."""
        planting = not args or len(args) % 3 == 0
        return self._run(f"the machine's setup {' '.join(args)}".rstrip(), list(args),
                         lambda text: text == (SETUP_DONE if planting else ""))


def main(argv):
    if len(argv) < 4 or argv[3] not in ("key", "log", "state", "setup", "fresh"):
        sys.exit(__doc__)
    machine = Machine(argv[1], argv[2], report=lambda line: print(line, file=sys.stderr))
    try:
        if argv[3] == "key":
            sys.stdout.write(machine.key(argv[4:]))
        elif argv[3] == "log":
            sys.stdout.write(machine.log())
        elif argv[3] == "state":
            state, pid = machine.state()
            print(state, pid)
        elif argv[3] == "fresh":
            machine.fresh(argv[4:])
        else:
            sys.stdout.write(machine.setup(*argv[4:]))
    except Unreadable as failure:
        sys.exit(str(failure))


if __name__ == "__main__":
    main(sys.argv)
