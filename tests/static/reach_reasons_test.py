#!/usr/bin/env python3
"""Every reason a -test line can give is in docs/trying.md's table of
reasons, with what to do about it: each reason text of
src/app/reachability.cc (its literals, adjacent ones joined, that are not a
route's or a step's name) begins a cell of that table, as `REASON`.

  reach_reasons_test.py SOURCE_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_check import check, finish, read  # noqa: E402

# Literals that name a route or a step, or build the line around a reason.
NOT_REASONS = ("through", "with ", "directly", "at all", "the proxy (", "the proxy the script",
               "the proxy automatic", "Error: ", "reached ")
PREFIX = 45  # a long reason is quoted in the table by its beginning

source = re.sub(r"//[^\n]*", "", read("src/app/reachability.cc"))
reasons = []
for group in re.findall(r'((?:"(?:[^"\\]|\\.)*"\s*)+)', source):
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', group)).replace('\\"', '"')
    text = text[2:] if text.startswith(": ") else text
    if re.match(r"[A-Za-z]", text) and " " in text and not text.startswith(NOT_REASONS):
        reasons.append(text)
check(len(reasons) > 20, f"only {len(reasons)} reasons read from src/app/reachability.cc")

doc = read("docs/trying.md")
start = doc.find("| REASON | What to do |")
check(start >= 0, "docs/trying.md: no table of reasons (| REASON | What to do |)")
table = doc[start:doc.find("\n\n", start)]
rows = [row for row in table.split("\n")[2:]]
check(all(row.count("|") >= 3 and row.rstrip().split("|")[-2].strip() for row in rows),
      "docs/trying.md: a reason without what to do")
for reason in sorted(set(reasons)):
    check("`" + reason[:PREFIX] in table, f"docs/trying.md's table lacks the reason {reason!r}")
finish(f"{len(set(reasons))} reasons, each in docs/trying.md's table")
