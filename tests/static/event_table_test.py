#!/usr/bin/env python3
"""Every event is whole, from the message table to the help: each message of
src/app/kuvoproxy_events.mc has its constant in audit.h (the same number and
severity), a method in audit.cc that reports it, its static_assert in
main-win32.cc, its row in docs/event-log.md's event table (the same level) and its
number in the help's Events line; and each of those names a message that
exists. A half-added event builds and passes every other test, so this one
reads the sources themselves.

  event_table_test.py SOURCE_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_check import check, finish, read  # noqa: E402


SEVERITY = {"Informational": 1, "Warning": 2, "Error": 3}
LEVEL = {"Information": 1, "Warning": 2, "Error": 3}

# The message table: number -> (symbol, severity).
messages = {}
for block in re.split(r"\n\s*\n", read("src/app/kuvoproxy_events.mc")):
    number = re.search(r"^MessageId=(\d+)", block, re.M)
    if not number:
        continue
    symbol = re.search(r"^SymbolicName=(\w+)", block, re.M)
    severity = re.search(r"^Severity=(\w+)", block, re.M)
    check(symbol and severity, f"message {number.group(1)} has no SymbolicName or Severity")
    if symbol and severity:
        messages[int(number.group(1))] = (symbol.group(1), SEVERITY.get(severity.group(1)))
check(messages, "no message in kuvoproxy_events.mc")

# audit.h: constexpr uint32_t kEventX = 0x...;  -> number -> (name, severity).
constants = {}
for name, value in re.findall(r"constexpr uint32_t (kEvent\w+) = (0x[0-9A-Fa-f]+);", read("src/app/audit.h")):
    full = int(value, 16)
    constants[full & 0xFFFF] = (name, full >> 30)

# audit.cc: the constants a method reports.
audit = read("src/app/audit.cc")
methods = {}
for method, body in re.findall(r"void AuditTrail::(\w+)\([^)]*\)\s*\{(.*?)\n\}", audit, re.S):
    for name in re.findall(r"report\([^,]+,\s*(kEvent\w+)", body):
        methods[name] = method
declared = set(re.findall(r"\bvoid (\w+)\(", read("src/app/audit.h")))

# main-win32.cc: static_assert(kuvo::kEventX == KUVO_EVENT_Y, "event N");
asserts = {int(n): (c, s) for c, s, n in re.findall(
    r'static_assert\(kuvo::(kEvent\w+) == (KUVO_EVENT_\w+), "event (\d+)"\);', read("src/app/main-win32.cc"))}

# docs/event-log.md: the rows of its table.
section = read("docs/event-log.md")
check(section.startswith("# The event log\n"), 'docs/event-log.md is not "# The event log"')
rows = {int(n): LEVEL.get(level) for n, level in re.findall(r"^\| (\d+) \| (\w+) \|", section, re.M)}

# The help's Events line: "Events: ... 100 changed, 101 restarted, ... (no password ...)".
help_text = re.search(r'"Events:(.*?)\(no password', read("src/cli/command_line.cc"), re.S)
check(help_text, "the help has no Events line")
help_numbers = {int(n) for n in re.findall(r"\b(\d{3}) [a-z]", help_text.group(1))} if help_text else set()

for number, (symbol, severity) in sorted(messages.items()):
    constant = constants.get(number)
    check(constant is not None, f"event {number} ({symbol}): no constant in audit.h")
    if constant is None:
        continue
    name, bits = constant
    check(bits == severity, f"event {number}: {name}'s severity bits {bits}, the message's {severity}")
    check(name in methods, f"event {number}: no method in audit.cc reports {name}")
    check(methods.get(name) in declared, f"event {number}: {name}'s method is not declared in audit.h")
    check(asserts.get(number) == (name, symbol),
          f"event {number}: no static_assert({name} == {symbol}) in main-win32.cc")
    check(number in rows, f"event {number}: no row in docs/event-log.md's event table")
    check(rows.get(number) == severity, f"event {number}: docs/event-log.md's level is not the message's")
    check(number in help_numbers, f"event {number}: not in the help's Events line")

for number, (name, _) in sorted(constants.items()):
    check(number in messages, f"{name} ({number}) in audit.h has no message")
for number in sorted(set(asserts) - set(messages)):
    check(False, f"main-win32.cc asserts event {number}, which has no message")
for number in sorted(set(rows) - set(messages)):
    check(False, f"docs/event-log.md lists event {number}, which has no message")
for number in sorted(help_numbers - set(messages)):
    check(False, f"the help names event {number}, which has no message")

finish(f"events whole: {', '.join(str(n) for n in sorted(messages))} "
       "(message, constant, method, static_assert, event-log.md row, help)")
