#!/usr/bin/env python3
"""The DSC v3 resource end to end under Wine, driven the way the engine runs
a command resource: the manifest's `executable` with its `args` (set's
{"whatIfArg": ARG} added only for what-if), from the manifest's folder, the
instance as compact JSON without a line break on standard input, closed
after it (no input: the null device), the input validated against the
manifest's embedded schema first, exit status 0 required, standard output
parsed as the operation's `return` (what-if: `whatIfReturns`, else `return`)
says (get: one instance; test and set with stateAndDiff: the instance, then
the array of property names; export: an instance per line) by a parser that
refuses an unpaired surrogate as the engine's does, every instance validated
against the embedded schema with nothing retrieved, `_inDesiredState` a
boolean, and every line on standard error a JSON object with one of the
members error, warn, info, debug or trace. The manifest itself is validated
against the bundled manifest schema first.

Real parts on 127.0.0.1 alone: the stand-in kuvoservice, tinyproxy for
testUrl, a Python target server; each started here and stopped here.

  dsc_e2e_test.py WINE_RUN MANIFEST MACHINE_SETUP_EXE
"""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsc_manifest_check  # noqa: E402
import loopback  # noqa: E402
from machine_reading import Machine  # noqa: E402

WINE_RUN, MANIFEST, SETUP = sys.argv[1:4]
MACHINE = Machine(WINE_RUN, SETUP)
FOLDER = os.path.dirname(os.path.abspath(MANIFEST))
WORK = tempfile.mkdtemp()
FAILURES = []
STOPS = []
LEVELS = {"error", "warn", "info", "debug", "trace"}
WINE_TRACE = re.compile(r"([0-9a-f]{4}:)?(fixme|trace|warn|err):")

with open(MANIFEST, encoding="utf-8") as f:
    MANIFEST_DATA = json.load(f)
VALIDATOR = dsc_manifest_check.instance_validator(MANIFEST_DATA)


def check(name, condition, detail=""):
    if not condition:
        FAILURES.append(f"{name}: {detail}")
        print(f"FAILED: {name}: {detail}")
    return condition


def wine(*args, stdin=None, env=None):
    return subprocess.run([WINE_RUN, *args], input=stdin, capture_output=True, timeout=120, env=env)


def setup(*args):
    return MACHINE.setup(*args)


KEY_NAMES = ["ConfigVersion", "ConfigType", "ProxyUrl", "ProxyBypass", "Autoscript", "AuthScheme"]


def key():
    return MACHINE.key(KEY_NAMES)


def strict_loads(line):
    """json.loads, refusing what the engine's parser refuses: a string with
    an unpaired surrogate."""
    value = json.loads(line)

    def walk(item):
        if isinstance(item, str):
            item.encode("utf-16-le")  # raises on a lone surrogate
        elif isinstance(item, list):
            for element in item:
                walk(element)
        elif isinstance(item, dict):
            for key, element in item.items():
                walk(key)
                walk(element)
    try:
        walk(value)
    except UnicodeEncodeError as error:
        raise ValueError(f"an unpaired surrogate: {error}") from None
    return value


def engine_args(method, what_if):
    """The args as the engine passes them."""
    args = []
    for arg in method["args"]:
        if isinstance(arg, str):
            args.append(arg)
        elif "whatIfArg" in arg:
            if what_if:
                args.append(arg["whatIfArg"])
        else:
            raise AssertionError(f"an argument kind this driver does not pass: {arg}")
    return args


class Run:
    """One operation as the engine runs it; `what_if` for set --what-if."""

    def __init__(self, operation, instance, what_if=False):
        method = MANIFEST_DATA[operation]
        executable = os.path.join(FOLDER, method["executable"] + ".exe")
        self.problems = []
        if instance is None:
            data = None
        else:
            data = json.dumps(instance, separators=(",", ":")).encode("utf-8")
            if operation in ("get", "set", "test"):
                for error in VALIDATOR.iter_errors(instance):
                    self.problems.append(f"input {instance} against the schema: {error.message}")
        env = dict(os.environ, KUVO_WINEDEBUG="-all,fixme+advapi,+eventlog")
        started = time.monotonic()
        result = subprocess.run([WINE_RUN, executable, *engine_args(method, what_if)], input=data,
                                stdin=subprocess.DEVNULL if data is None else None, capture_output=True,
                                timeout=120, env=env, cwd=FOLDER)
        self.took = time.monotonic() - started
        self.status = result.returncode
        self.out = result.stdout.decode("utf-8", "replace").replace("\r", "")
        err = result.stderr.decode("utf-8", "replace").replace("\r", "")
        self.events = re.findall(r"fixme:advapi:ReportEventW \(\w+,0x\w+,0x\w+,0x(\w+),", err)
        self.strings = re.findall(r'(?:trace|warn|err):eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"', err)
        self.err_lines = [line for line in err.split("\n") if line and not WINE_TRACE.match(line)]
        self.operation = operation
        self.method = method
        self.messages = []
        for line in self.err_lines:
            try:
                message = strict_loads(line)
            except ValueError:
                self.problems.append(f"stderr line is not JSON: {line!r}")
                continue
            levels = [k for k in message if k in LEVELS and isinstance(message[k], str)]
            if not isinstance(message, dict) or not levels:
                self.problems.append(f"stderr line is no message: {line!r}")
            self.messages.append(message)
        self.lines = [line for line in self.out.split("\n") if line]
        self.instance = None
        self.diff = None
        if self.status != 0:
            return
        for line in self.lines:
            if any(ord(c) > 0x7E for c in line):
                self.problems.append(f"a line that is not ASCII: {line!r}")
        try:
            parsed = [strict_loads(line) for line in self.lines]
        except ValueError as error:
            self.problems.append(f"stdout is not JSON lines: {error}: {self.out!r}")
            return
        returns = method.get("whatIfReturns", method.get("return")) if what_if else method.get("return")
        returns = returns or "state"
        if operation == "export":
            instances = parsed
        elif returns == "stateAndDiff":
            if len(parsed) != 2 or not isinstance(parsed[1], list):
                self.problems.append(f"not an instance and a diff: {self.out!r}")
                return
            instances, self.diff = parsed[:1], parsed[1]
        else:
            if len(parsed) != 1:
                self.problems.append(f"not one instance: {self.out!r}")
                return
            instances = parsed
        for instance in instances:
            for error in VALIDATOR.iter_errors(instance):
                self.problems.append(f"instance {instance} against the schema: {error.message}")
        self.instance = instances[0] if instances else None
        if operation == "test" and not isinstance((self.instance or {}).get("_inDesiredState"), bool):
            self.problems.append("no boolean _inDesiredState")

    def ok(self, name):
        return check(name, self.status == 0 and not self.problems,
                     f"exit {self.status}, problems {self.problems}, out {self.out!r}, err {self.err_lines}")


def fresh(service="stopped"):
    # The key, empty, and no record of a store; kuvoservice registered anew and
    # stopped (Wine's service manager may still hold the old entry a moment:
    # the setup is tried again then).
    MACHINE.fresh(KEY_NAMES, also=[r"HKLM\SOFTWARE\Obrin\kuvoproxy"])
    if service == "running":
        MACHINE.setup("start")


def service_log(expected=None):
    """What the service logged; with `expected`, given a moment to get there
    (another process reads a file the service appends to)."""
    log = MACHINE.log()
    for _ in range(20):
        if expected is None or log == expected:
            break
        time.sleep(0.1)
        log = MACHINE.log()
    return log


def state():
    return MACHINE.state()[0]


# ---- Cases

def each_type():
    cases = [
        ("direct", {"configType": "direct"}, ["configType", "serviceRunsIt"]),
        ("default", {"configType": "default"}, ["configType", "serviceRunsIt"]),
        ("none", {"configType": "none"}, ["configType", "serviceRunsIt"]),
        ("manual", {"configType": "manual", "proxyUrl": "http://proxy.example.com:8080",
                    "proxyBypass": "*.example.com;<local>"},
         ["configType", "proxyUrl", "proxyBypass", "serviceRunsIt"]),
        ("auto", {"configType": "auto", "autoscript": "http://wpad.example.com/p.pac"},
         ["configType", "autoscript", "serviceRunsIt"]),
    ]
    for name, desired, changed in cases:
        for service, log in (("stopped", "start\n"), ("running", "start\nstop\nstart\n")):
            label = f"{name}, the service {service}"
            fresh(service)
            before = Run("test", desired)
            # A service started after the key was made runs what it holds:
            # only the stored values differ, until the set restarts it.
            drift = changed if service == "stopped" else changed[:-1]
            if before.ok(f"{label}: test") and check(label, before.instance["_inDesiredState"] is False,
                                                     f"{before.instance}"):
                check(label, before.diff == drift, f"test's diff {before.diff}")
            done = Run("set", desired)
            if done.ok(f"{label}: set"):
                check(label, done.diff == changed, f"set's diff {done.diff}")
                check(label, {k: done.instance.get(k) for k in desired} == desired, f"{done.instance}")
                check(label, done.events == ["40000064", "40000065"], f"events {done.events}")
                check(label, done.strings and done.strings[-1] == "DSC set", f"strings {done.strings}")
            check(label, service_log(log) == log, f"the service logged {service_log()!r}")
            after = Run("test", desired)
            if after.ok(f"{label}: test after"):
                check(label, after.instance["_inDesiredState"] is True and after.diff == [],
                      f"{after.instance} {after.diff}")
            stored = key()
            again = Run("set", desired)
            if again.ok(f"{label}: set again"):
                check(label, again.diff == [] and not again.events and key() == stored,
                      f"diff {again.diff}, events {again.events}")
            check(label, service_log(log) == log, "restarted again")
            print(f"{label}: test false, set {changed}, test true, set again: nothing")

    label = "restartService false"
    fresh("running")
    desired = {"configType": "direct", "restartService": False}
    done = Run("set", desired)
    if done.ok(label):
        check(label, done.diff == ["configType"], f"diff {done.diff}")
    check(label, service_log("start\n") == "start\n", "the service was touched")
    test = Run("test", desired)
    if test.ok(label):
        check(label, test.instance["_inDesiredState"] is True, f"{test.instance}")
    print(f"{label}: the key alone, the service untouched")


def the_service_decides():
    label = "a service that writes AuthScheme after its start"
    fresh()
    setup("writes-auth-scheme")
    desired = {"configType": "manual", "proxyUrl": "http://proxy.example.com:8080"}
    check(label, Run("set", desired).ok(label))
    time.sleep(1)
    check(label, "AuthScheme 1" in key(), f"the service wrote nothing: {key()}")
    test = Run("test", desired)
    if test.ok(label):
        check(label, test.instance["_inDesiredState"] is True, f"{test.instance} {test.diff}")
    check(label, Run("set", desired).diff == [], "set changed something")
    check(label, service_log("start\n") == "start\n", f"the service logged {service_log()!r}")
    print(f"{label}: no drift, no restart")

    label = "an owned value edited by someone else"
    wine("reg", "add", r"HKLM\SOFTWARE\Obrin\QEZ_HRN\KUVOProxyConfig", "/v", "ProxyBypass", "/t", "REG_SZ",
         "/d", "*.other", "/f")
    test = Run("test", desired)
    if test.ok(label):
        check(label, test.instance.get("proxyBypass") == "*.other" and test.diff == ["proxyBypass", "serviceRunsIt"],
              f"{test.instance} {test.diff}")
    done = Run("set", desired)
    if done.ok(label):
        check(label, done.diff == ["proxyBypass", "serviceRunsIt"], f"{done.diff}")
    check(label, service_log("start\nstop\nstart\n") == "start\nstop\nstart\n", f"the service logged {service_log()!r}")
    print(f"{label}: drift, one restart")

    label = "a disabled service"
    fresh()
    setup("disable")
    test = Run("test", {"configType": "direct"})
    if test.ok(label):
        check(label, test.instance["serviceState"] == "disabled" and "serviceRunsIt" in test.diff,
              f"{test.instance} {test.diff}")
    done = Run("set", {"configType": "direct"})
    check(label, done.status == 5 and done.out == "" and
          done.messages == [{"error": "Error: kuvoservice is disabled; it was not restarted"},
                            {"error": "the configuration was stored in the key, but kuvoservice was not "
                                      "restarted into it: it does not run it"}],
          f"exit {done.status}, {done.messages}")
    print(f"{label}: drift; set stores, ends with 5 and says the key holds it")

    # Running with start type Disabled: what-if warns as set fails.
    label = "a disabled service that runs"
    fresh("running")
    setup("disable")
    desired = {"configType": "manual", "proxyUrl": "http://proxy.example.com:8080"}
    predicted = Run("set", desired, what_if=True)
    if predicted.ok(label):
        check(label, predicted.instance.get("serviceRunsIt") is False and "serviceRunsIt" not in predicted.diff
              and [m.get("warn", "")[:25] for m in predicted.messages] == ["kuvoservice is disabled: "],
              f"{predicted.instance} {predicted.diff} {predicted.messages}")
    done = Run("set", desired)
    check(label, done.status == 5, f"exit {done.status}")
    after = Run("get", None)
    if after.ok(label):
        check(label, after.instance == predicted.instance, f"{after.instance} against {predicted.instance}")
    print(f"{label}: what-if warns and predicts the instance set leaves")


def refused_inputs():
    cases = [
        ({"configType": "manual", "proxyUrl": "http://p:1", "proxyBypass": "x", "colour": "red"},
         "colour is not a property of the resource"),
        ({"configType": "MANUAL", "proxyUrl": "http://p:1"},
         "configType must be one of direct, default, manual, auto and none"),
        ({"configType": "direct", "proxyUrl": "http://p:1"}, "proxyUrl goes with configType manual alone"),
        ({"configType": "manual"}, "proxyUrl is required with configType manual"),
        ({"configType": "auto", "autoscript": "-r"}, "autoscript must not begin with '-'"),
        ({"configType": "none", "testUrl": "http://localhost/"},
         "testUrl does not go with configType none: the service finds that proxy through another service"),
        ({"configType": "direct", "restartService": "no"}, "restartService must be a boolean"),
    ]
    fresh("running")
    before = key()
    for instance, message in cases:
        for operation in ("test", "set"):
            run = Run(operation, instance)
            check(f"refused {instance} ({operation})", run.status == 3 and run.out == "" and
                  run.messages == [{"error": message}] and not run.events and key() == before,
                  f"exit {run.status}, {run.messages}, events {run.events}")
    # Bytes that are not JSON at all, and not UTF-8.
    for data, message in ((b"not json\n", "the input is not a JSON object"),
                          (b'{"configType":"\xff"}', "the input is not UTF-8")):
        result = wine(os.path.join(FOLDER, "kuvoproxy.exe"), "dsc", "set", stdin=data)
        err = result.stderr.decode("utf-8", "replace").replace("\r", "").strip()
        check(f"refused {data!r}", result.returncode == 3 and json.loads(err) == {"error": message},
              f"exit {result.returncode}, {err!r}")
    check("refused inputs: the service untouched", service_log("start\n") == "start\n", service_log())
    print(f"refused inputs: {len(cases) * 2 + 2} runs, each exit 3 with its one error line, nothing changed")


def secrets_where_none_is_taken():
    """A secureString given where the resource takes none: the schema admits
    it (the engine would refuse it with a message that prints it whole), and
    the resource refuses it by name, the value masked, or ignores it with
    the read-only property it stands in. No fragment of it is printed."""
    password = "Qx7Vb2Nw9Lk"
    secret = {"secureString": f"http://svc:{password}@proxy.example.com:8080"}
    masked = ', not {"secureString": "***"}'
    cases = [
        ({"configType": secret}, "configType must be a string" + masked),
        ({"configType": "direct", "restartService": secret}, "restartService must be a boolean" + masked),
        ({"configType": "direct", "serviceRunsIt": secret}, "serviceRunsIt must be a boolean" + masked),
        ({"configType": "direct", "serviceState": secret}, "serviceState must be a string" + masked),
        ({"configType": "direct", "unshownValues": secret}, "unshownValues must be an array" + masked),
        ({"configType": "direct", "_inDesiredState": secret}, "_inDesiredState must be a boolean" + masked),
        ({"configType": "direct", "otherValues": {"proxyUrl": secret, "autoscript": secret}}, None),
        ({"configType": "direct", "otherValues": secret}, None),
    ]
    fresh("running")
    before = key()
    fragments = {password[i:i + 4] for i in range(len(password) - 3)}
    for instance, message in cases:
        for operation in ("test", "set") if message else ("test",):
            run = Run(operation, instance)
            printed = run.out + "\n".join(run.err_lines) + "".join(run.strings)
            leaked = sorted(f for f in fragments if f in printed)
            label = f"a secureString in {sorted(instance)} ({operation})"
            if message:
                check(label, run.status == 3 and run.out == "" and not run.problems and
                      run.messages == [{"error": message}] and not run.events,
                      f"exit {run.status}, {run.messages}, problems {run.problems}")
            else:
                run.ok(label)
            check(f"{label}: no fragment printed", not leaked, leaked)
    check("secureStrings where none is taken: nothing changed",
          key() == before and service_log("start\n") == "start\n", key())
    print(f"secureStrings where none is taken: admitted by the schema, refused by name or ignored "
          f"({len(cases)} instances), no fragment printed")


EXE = os.path.join(FOLDER, "kuvoproxy.exe")
KEY = r"HKLM\SOFTWARE\Obrin\QEZ_HRN\KUVOProxyConfig"


def raw(operation, data, *extra):
    """The resource given bytes the engine's schema would not let through."""
    result = wine(EXE, "dsc", operation, *extra, stdin=data)
    err = [line for line in result.stderr.decode("utf-8", "replace").replace("\r", "").split("\n")
           if line and not WINE_TRACE.match(line)]
    return result.returncode, result.stdout.decode("utf-8", "replace"), err


def utf16_hex(text):
    return (text.encode("utf-16-le", "surrogatepass") + b"\0\0").hex()


def refusals_name_their_property():
    cases = [
        (b'{"configType":1}', "configType must be a string"),
        (b'{"configType":null}', "configType must be a string"),
        (b'{"configType":["direct"]}', "configType must be a string"),
        (b'{"configType":{"a":"direct"}}', "configType must be a string"),
        (b'{"configType":"direct","restartService":0}', "restartService must be a boolean"),
        (b'{"configType":"manual","proxyUrl":null}',
         'proxyUrl must be a string or {"secureString": STRING}'),
        (b'{"configType":"direct","configType":"direct"}', "configType is given twice"),
        (b'{"configType":"direct","http://svc:PASSWORD\\u0000@proxy:8080":"x"}',
         "http://***@proxy:8080 is not a property of the resource"),
        (b'{"configType":"manual","proxyUrl":"http://p\\ud800:1"}',
         "proxyUrl must not hold an unpaired surrogate"),
        (b'{' + b",".join(b'"m%d":1' % i for i in range(17)) + b'}', "the object has more than 16 members"),
    ]
    fresh("running")
    before = key()
    for data, message in cases:
        for operation, extra in (("test", ()), ("set", ()), ("set", ("-whatif",))):
            status, out, err = raw(operation, data, *extra)
            check(f"refused {data!r} ({operation} {extra})",
                  status == 3 and out == "" and [json.loads(e) for e in err] == [{"error": message}],
                  f"exit {status}, {err}")
    check("refusals: nothing changed", key() == before and service_log("start\n") == "start\n", key())
    print(f"refusals: {len(cases) * 3} runs, each names its property or the object's rule, and leaves "
          "no fragment of a password")


def applies_back():
    cases = [
        [["manual", "http://proxy.example.com:8080", "-b", "*.corp;<local>"], ["direct"]],
        [["auto", "http://wpad.example.com/p.pac"], ["manual", "http://proxy.example.com:8080"]],
        [["manual", "http://svc:S3C,RET@proxy.example.com:8080", "-b", "<local>"]],
    ]
    for stores in cases:
        label = "applied back after " + " then ".join(words[0] for words in stores)
        fresh("running")
        for words in stores:
            wine(EXE, *words)
        wine(EXE, "view", "-r")
        time.sleep(0.3)
        stored, log = key(), service_log()
        exported, got = Run("export", None), Run("get", None)
        exported.ok(f"{label}: export")
        got.ok(f"{label}: get")
        check(label, "otherValues" in exported.instance or len(stores) == 1, f"{exported.instance}")
        for instance in (exported.instance, got.instance):
            test = Run("test", instance)
            if test.ok(f"{label}: test {instance}"):
                check(label, test.instance["_inDesiredState"] is True and test.diff == [],
                      f"{test.instance} {test.diff}")
            done = Run("set", instance)
            if done.ok(f"{label}: set {instance}"):
                check(label, done.diff == [] and not done.events, f"{done.diff} {done.events}")
        check(label, key() == stored, f"the key changed: {stored} -> {key()}")
        check(label, service_log(log) == log, "the service was restarted")
        print(f"{label}: export and get, given back to test and set, leave the key byte for byte")


def unshown_values():
    lone = "http://p\ud800:1"
    cases = [
        ("a 300-unit ProxyUrl", "1", utf16_hex("http://" + "p" * 293), None,
         "the stored ProxyUrl is 260 UTF-16 units or longer: proxyUrl is not shown"),
        ("a REG_DWORD ProxyUrl", "4", "07000000", None,
         "the stored ProxyUrl is not text but REG_DWORD: proxyUrl is not shown"),
        ("an unpaired surrogate", "1", utf16_hex(lone), "http://p\ufffd:1",
         "the stored ProxyUrl holds an unpaired surrogate: proxyUrl shows it as U+FFFD"),
    ]
    desired = {"configType": "manual", "proxyUrl": "http://proxy.example.com:8080"}
    for label, kind, data, shown, warning in cases:
        fresh()
        wine(EXE, "manual", "http://proxy.example.com:8080")
        setup("ProxyUrl", kind, data)
        warn = {"warn": warning + ", and is listed in unshownValues"}
        shown_warn = {"warn": warn["warn"] + "; set refuses this instance unless it gives proxyUrl anew"}
        for operation in ("get", "export"):
            run = Run(operation, None)
            if run.ok(f"{label}: {operation}"):
                check(label, run.instance.get("unshownValues") == ["proxyUrl"] and
                      run.instance.get("proxyUrl") == shown and run.messages == [shown_warn],
                      f"{run.instance} {run.messages}")
        test = Run("test", desired)
        if test.ok(f"{label}: test"):
            check(label, test.instance["_inDesiredState"] is False and "proxyUrl" in test.diff, f"{test.diff}")
        done = Run("set", desired)
        if done.ok(f"{label}: set"):
            check(label, "proxyUrl" in done.diff and not done.messages, f"{done.diff} {done.messages}")
        check(label, "ProxyUrl 1 " + utf16_hex("http://proxy.example.com:8080") in key(), key())
        print(f"{label}: warned of, listed in unshownValues, never in desired state; set replaces it")

    # An export of a value that set would remove is refused, never applied.
    label = "an export with a 335-unit ProxyBypass another tool wrote"
    fresh("running")
    wine(EXE, "manual", "http://proxy.example.com:8080")
    setup("ProxyBypass", "1", utf16_hex("b" * 330 + ".corp"))
    before = key()
    exported = Run("export", None)
    if exported.ok(label):
        check(label, exported.instance.get("unshownValues") == ["proxyBypass"] and
              "set refuses this instance" in exported.messages[0].get("warn", ""), f"{exported.messages}")
        for operation in ("test", "set"):
            run = Run(operation, exported.instance)
            check(label, run.status == 3 and run.messages and
                  run.messages[0].get("error", "").startswith("proxyBypass is listed in unshownValues"),
                  f"{operation}: exit {run.status} {run.messages}")
    check(label, key() == before, key())
    print(f"{label}: export warns, test and set refuse it, the value stays")


def what_if():
    Target.requests = 0
    target = free_port()
    server = loopback.http_server(target, Target)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    STOPS.append(server.shutdown)
    url = f"http://127.0.0.1:{target}/health"
    cases = [
        ("running", {"configType": "manual", "proxyUrl": {"secureString": "http://svc:S3C,RET@proxy.example.com:8080"},
                     "testUrl": url},
         {"configType": "manual", "proxyUrl": "http://***@proxy.example.com:8080", "serviceRunsIt": True,
          "serviceState": "running"}, ["configType", "proxyUrl", "serviceRunsIt"]),
        ("stopped", {"configType": "direct"},
         {"configType": "direct", "serviceRunsIt": True, "serviceState": "running"},
         ["configType", "serviceRunsIt"]),
        ("running", {"configType": "direct", "restartService": False},
         {"configType": "direct", "serviceRunsIt": False, "serviceState": "running"}, ["configType"]),
    ]
    for service, desired, predicted, diff in cases:
        label = f"what-if {desired['configType']}, the service {service}"
        fresh(service)
        stored, log = key(), service_log()
        run = Run("set", desired, what_if=True)
        if run.ok(label):
            check(label, run.instance == predicted and run.diff == diff, f"{run.instance} {run.diff}")
        check(label, key() == stored and not run.events and service_log(log) == log and Target.requests == 0,
              f"events {run.events}, requests {Target.requests}")
        applied = {k: v for k, v in desired.items() if k != "testUrl"}  # no route to it here
        done = Run("set", applied)
        if done.ok(f"{label}: then set"):
            check(label, done.instance == predicted and done.diff == diff, f"{done.instance} {done.diff}")
        again = Run("set", applied, what_if=True)
        if again.ok(f"{label}: again"):
            check(label, again.diff == [], f"{again.diff}")
        print(f"{label}: what set then did, and nothing done")


def a_failed_store_restarts_nothing():
    label = "a failed store"
    fresh("running")
    wine("reg", "delete", KEY, "/f")
    for attempt in range(2):
        run = Run("set", {"configType": "direct"})
        check(label, run.status == 1 and run.out == "" and
              run.messages == [{"error": "Error: cannot write proxy info into registry key"}],
              f"exit {run.status} {run.messages}")
    check(label, service_log("start\n") == "start\n" and state() == "RUNNING",
          f"the service logged {service_log()!r}, {state()}")
    print(f"{label}: set ends with 1 twice, the service left running")


def an_input_that_stays_open():
    fresh()
    for operation in ("get", "export"):
        label = f"{operation} with an input that stays open"
        timings = []
        for keep_open in (False, True):
            started = time.monotonic()
            with tempfile.TemporaryFile() as out:
                process = subprocess.Popen([WINE_RUN, EXE, "dsc", operation], stdin=subprocess.PIPE,
                                           stdout=out, stderr=subprocess.DEVNULL)
                if not keep_open:
                    process.stdin.close()
                try:
                    status = process.wait(timeout=20)
                finally:
                    if keep_open:
                        process.stdin.close()
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                out.seek(0)
                printed = out.read()
            timings.append(time.monotonic() - started)
            check(label, status == 0 and printed.startswith(b"{"), f"exit {status}, {printed!r}")
        check(label, timings[1] < 2.0 and timings[1] < timings[0] + 1.5, f"{timings}")
        print(f"{label}: answered in {timings[1]:.2f} s (closed: {timings[0]:.2f} s)")


class Target(http.server.BaseHTTPRequestHandler):
    requests = 0

    def do_GET(self):
        Target.requests += 1
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def free_port():
    """A port held for a server of this test (refusing connections until one
    listens on it)."""
    return loopback.held_port()


def test_url():
    target, dead = free_port(), free_port()
    server = loopback.http_server(target, Target)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    STOPS.append(server.shutdown)
    proxy, tiny = loopback.tinyproxy(WORK, ["MaxClients 5"])
    STOPS.append(lambda: (tiny.terminate(), tiny.wait()))
    url = f"http://localhost:{target}/health"

    label = "testUrl not reached"
    fresh("running")
    before = key()
    run = Run("set", {"configType": "manual", "proxyUrl": f"http://127.0.0.1:{dead}", "testUrl": url})
    check(label, run.status == 4 and run.out == "" and key() == before and run.events == ["c000012c"] and
          run.messages == [{"error": f"Error: {url} not reached through 127.0.0.1:{dead}: the proxy refused the "
                                     f"connection (WinHTTP error 12029)"}],
          f"exit {run.status}, {run.messages}, events {run.events}")
    check(label, service_log("start\n") == "start\n", "the service was touched")
    print(f"{label}: exit 4, nothing stored or restarted, event 300")

    label = "testUrl reached through tinyproxy"
    desired = {"configType": "manual", "proxyUrl": f"http://127.0.0.1:{proxy}", "testUrl": url}
    run = Run("set", desired)
    if run.ok(label):
        check(label, run.diff == ["configType", "proxyUrl", "serviceRunsIt"], f"{run.diff}")
    print(f"{label}: stored and restarted")


def secrets():
    label = "a secret as a secureString"
    fresh("running")
    desired = {"configType": "manual", "proxyUrl": {"secureString": "http://svc:S3C,RET@proxy.example.com:8080"}}
    seen = []
    for operation in ("test", "set", "test", "get", "export"):
        run = Run(operation, desired if operation in ("test", "set") else None)
        run.ok(f"{label}: {operation}")
        seen += [run.out, *run.err_lines, *run.strings]
        if operation == "export":
            check(label, run.messages and "warn" in run.messages[0], f"no warning: {run.messages}")
        if operation == "get":
            check(label, run.instance.get("proxyUrl") == "http://***@proxy.example.com:8080", f"{run.instance}")
    stored = key()
    check(label, "S3C,RET".encode("utf-16-le").hex() in stored, "the key does not hold the secret")
    joined = "|".join(seen)
    runs = [f for f in ("S3C", "3C,", "C,R", ",RE", "RET") if f in joined]
    check(label, not runs, f"fragments {runs} in the lines or events")
    print(f"{label}: stored whole, shown as *** everywhere")

    label = "a token in a URL's query"
    fresh("running")
    seen = []
    script = {"configType": "auto", "autoscript": {"secureString": "https://pac.example.com/p.pac?key=T0K3N"}}
    for operation, what_if in (("set", True), ("set", False), ("test", False), ("get", False),
                               ("export", False)):
        run = Run(operation, script if operation in ("test", "set") else None, what_if=what_if)
        run.ok(f"{label}: {operation}{' --what-if' if what_if else ''}")
        seen += [run.out, *run.err_lines, *run.strings]
        if operation == "get":
            check(label, run.instance.get("autoscript") == "https://pac.example.com/p.pac?***", f"{run.instance}")
    run = Run("set", {"configType": "direct", "testUrl": {"secureString": "http://127.0.0.1:9/h?token=T0K3N"}})
    seen += [run.out, *run.err_lines, *run.strings]
    check(label, run.status == 4 and run.messages and
          run.messages[0].get("error", "").startswith("Error: http://127.0.0.1:9/h?*** not reached"),
          f"exit {run.status} {run.messages}")
    check(label, "T0K3N" not in "|".join(seen), "the token in a line or an event")
    print(f"{label}: shown as ?*** in every line and event, testUrl a secureString too")


def get_export_and_look_alikes():
    label = "get and export"
    fresh()
    wine(os.path.join(FOLDER, "kuvoproxy.exe"), "manual", "http://proxy.example.com:8080")
    for operation in ("get", "export"):
        run = Run(operation, None)
        if run.ok(f"{label}: {operation}"):
            check(label, run.instance.get("configType") == "manual", f"{run.instance}")
            check(label, ("serviceState" in run.instance) == (operation == "get"), f"{run.instance}")
    for words in (["dsc"], ["dsc", "get", "x"], ["dsc", "gets"], ["ds", "get"]):
        result = wine(os.path.join(FOLDER, "kuvoproxy.exe"), *words, stdin=b"")
        check(f"look-alike {words}", result.returncode == 255, f"exit {result.returncode}")
    print(f"{label}: valid instances; look-alikes end with -1")


def metadata_passed_on():
    """The engine adds a document's metadata for the resource as _metadata
    whenever the schema admits it: taken and ignored."""
    label = "a document's _metadata"
    fresh()
    run = Run("test", {"configType": "direct", "_metadata": {"description": "the KUVO proxy"}})
    if run.ok(label):
        check(label, run.instance["_inDesiredState"] is False, f"{run.instance}")
    print(f"{label}: taken and ignored")


def readme_document():
    """docs/dsc.md's configuration document: YAML, this resource's type, and
    properties the instance schema takes once its parameter is given."""
    import yaml
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    readme = os.path.join(root, "docs", "dsc.md")
    with open(readme, encoding="utf-8") as f:
        blocks = re.findall(r"^```yaml\n(.*?)^```", f.read(), re.S | re.M)
    if not check("docs/dsc.md's configuration document", len(blocks) == 1, f"{len(blocks)} yaml blocks"):
        return
    example = os.path.join(root, "examples", "kuvoproxy.dsc.yaml")
    with open(example, encoding="utf-8") as f:
        check("docs/dsc.md's configuration document is examples/kuvoproxy.dsc.yaml", f.read() == blocks[0],
              "they differ")
    document = yaml.safe_load(blocks[0])
    resource = document["resources"][0]
    check("docs/dsc.md's document names the resource", resource["type"] == MANIFEST_DATA["type"],
          resource["type"])
    check("docs/dsc.md's document takes the proxy URL as a secureString",
          document["parameters"]["proxyUrl"]["type"] == "secureString", document["parameters"])
    properties = dict(resource["properties"], proxyUrl={"secureString": "http://svc:pw@proxy:8080"})
    errors = [e.message for e in VALIDATOR.iter_errors(properties)]
    check("docs/dsc.md's document against the instance schema", not errors, errors)
    # What docs/dsc.md shows the resource print for it, on the machine it
    # describes (direct, the service running); testUrl is left out, which no
    # line names, since this machine has no route to it.
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    sample = re.search(r"^```powershell\n.*?^```\n.*?^```\n(.*?)^```", text, re.S | re.M)
    if not check("docs/dsc.md's DSC sample", sample is not None, "no sample after the commands"):
        return
    fresh()
    wine(os.path.join(FOLDER, "kuvoproxy.exe"), "direct")
    MACHINE.setup("start")
    desired = dict(properties, proxyUrl={"secureString": "http://svc:PASSWORD@proxy.example.com:8080"})
    desired.pop("testUrl")
    printed = Run("test", desired).out + Run("set", desired).out
    check("docs/dsc.md's DSC sample is what the resource prints", printed == sample.group(1),
          f"printed {printed!r}")
    print("docs/dsc.md: its configuration document names this resource, and its sample is what it prints")


def a_byte_order_mark():
    """A document saved as UTF-8 with a byte order mark (as Windows editors and
    PowerShell write it) and piped in reads as without the mark."""
    fresh()
    mark = b"\xef\xbb\xbf"
    status, out, err = raw("set", mark + b'{"configType":"none","restartService":false}\r\n')
    stored = key()
    none = "ConfigType 1 6e006f006e0065000000"  # REG_SZ "none"
    check("set with a byte order mark", status == 0 and err == [] and none in stored,
          f"exit {status}, {err}, {stored!r}")
    status, out, err = raw("test", mark + b'{"configType":"none","restartService":false}')
    check("test with a byte order mark", status == 0 and '"_inDesiredState":true' in out,
          f"exit {status}, {out!r}, {err}")
    status, out, err = raw("test", b" " + mark + b'{"configType":"none"}')
    check("a byte order mark after the start is refused",
          status == 3 and err == ['{"error":"the input is not a JSON object"}'],
          f"exit {status}, {err}")
    print("a byte order mark before the object: skipped; anywhere else: refused")


def main():
    errors = dsc_manifest_check.manifest_errors(MANIFEST_DATA)
    check("the manifest against the bundled schema", not errors, errors)
    try:
        readme_document()
        each_type()
        the_service_decides()
        refused_inputs()
        secrets_where_none_is_taken()
        test_url()
        secrets()
        get_export_and_look_alikes()
        refusals_name_their_property()
        applies_back()
        unshown_values()
        what_if()
        a_failed_store_restarts_nothing()
        an_input_that_stays_open()
        a_byte_order_mark()
        metadata_passed_on()
    finally:
        # Every server this test started stops, whatever happened.
        wine("sc", "stop", "kuvoservice")
        wine("sc", "delete", "kuvoservice")
        for stop in reversed(STOPS):
            stop()
        shutil.rmtree(WORK, ignore_errors=True)
    if FAILURES:
        sys.exit(f"{len(FAILURES)} case(s) failed")
    print("DSC resource: every case as expected")


if __name__ == "__main__":
    main()
