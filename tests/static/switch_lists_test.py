#!/usr/bin/env python3
"""Every switch is in every list of switches a person reads: the parse's
table (src/cli/command_line.cc, kSwitches) is the one source, and each of
its switches must stand in the help (printReference, with its short form)
and in the switch list of docs/configuring.md; that list names no switch
the table lacks. A switch added in part builds and passes every other test.

  switch_lists_test.py PROJECT_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_check import check, finish, read  # noqa: E402

source = read("src/cli/command_line.cc")
table = re.search(r"constexpr SwitchRow kSwitches\[\] = \{(.*?)\};", source, re.S)
check(table is not None, "no kSwitches table in src/cli/command_line.cc")
switches = re.findall(r'u"(-[a-z]+)"', table.group(1)) if table else []
check(len(switches) > 0, "kSwitches holds no switch")

reference = re.search(r"void printReference\(\) \{(.*?)\n\}", source, re.S)
help_text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', reference.group(1))) if reference else ""
check(help_text != "", "no printReference text")

docs = read("docs/configuring.md")
# The switch list: the bullets that begin with a switch, after "Switches,".
listed = re.findall(r"^- `(-[a-z]+)", docs.split("\nSwitches, ", 1)[-1].split("\n\n`-check`", 1)[0], re.M)

for switch in switches:
    # The help names each with its shortest prefix, as "-name, -n" (or "-name LIST, -n").
    check(re.search(re.escape(switch) + r"( [A-Z]+)?, " + re.escape(switch[:2]) + r"\b", help_text),
          f"the help (printReference) does not list {switch} with its short form {switch[:2]}")
    check(switch in listed, f"docs/configuring.md's switch list does not describe {switch}")
for switch in listed:
    check(switch in switches, f"docs/configuring.md describes {switch}, which the parse does not know")

finish(f"switches listed everywhere: {', '.join(switches)} (the parse's table, the help, "
       "docs/configuring.md)")
