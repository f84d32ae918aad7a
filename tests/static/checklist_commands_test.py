#!/usr/bin/env python3
"""CONTRIBUTING.md's fast commands run what they name. A gtest filter or a
ctest -R pattern that matches no test passes with nothing run, so each one
(each positive pattern of a filter, each alternative of a -R pattern) must
match a test of the binary or preset it is given to; each checklist's
filtered commands must run every test of the test files the checklist names;
and each row of the table of test files must run every test of its file.

The tests are read from the sources, as the builds list them: TEST and TEST_F
names of the files that kuvo_unit_tests and kuvo_e2e_tests are built from
(gtest_discover_tests names them Suite.Name in ctest), and the add_test names
(the native preset's in CMakeLists.txt, the Windows preset's in
tests/e2e/CMakeLists.txt, with the script each one runs).

  checklist_commands_test.py SOURCE_DIR
"""
import fnmatch
import os
import re
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from source_check import check, finish, read  # noqa: E402


def sources_of(cmake, target, folder):
    """The *_test.cc files an add_executable(TARGET ...) of CMAKE lists."""
    block = re.search(r"add_executable\(" + target + r"\b(.*?)\)", read(cmake), re.S)
    check(block, f"no add_executable({target}) in {cmake}")
    if not block:
        return []
    return [os.path.join(folder, f) for f in re.findall(r"[\w/.]+_test\.cc", block.group(1))]


def gtests_of(path):
    """Suite.Name of every test the file defines (disabled ones run nothing)."""
    names = [f"{s}.{n}" for s, n in
             re.findall(r"^TEST(?:_F)?\(\s*(\w+),\s*(\w+)\)", read(path), re.M)]
    return [n for n in names if "DISABLED_" not in n]


def add_tests(cmake):
    """name -> the text of its add_test(...) (the command and its arguments)."""
    return {m.group(1): m.group(2) for m in
            re.finditer(r"add_test\(NAME (\w+)(.*?)\)\n", read(cmake), re.S)}


unit_files = sources_of("CMakeLists.txt", "kuvo_unit_tests", "")
e2e_files = sources_of("tests/e2e/CMakeLists.txt", "kuvo_e2e_tests", "tests/e2e")
tests_of = {path: gtests_of(path) for path in unit_files + e2e_files}
for path, names in tests_of.items():
    check(names, f"{path}: no TEST or TEST_F in it")
unit = [n for f in unit_files for n in tests_of[f]]
e2e = [n for f in e2e_files for n in tests_of[f]]
native_scripts = add_tests("CMakeLists.txt")
windows_scripts = add_tests("tests/e2e/CMakeLists.txt")
# A script run by add_test stands for the tests of its name.
for name, command in windows_scripts.items():
    for script in re.findall(r"\$\{CMAKE_CURRENT_SOURCE_DIR\}/(\w+\.(?:sh|py))", command)[:1]:
        tests_of.setdefault("tests/e2e/" + script, []).append(name)
for name, command in native_scripts.items():
    for script in re.findall(r"\$\{PROJECT_SOURCE_DIR\}/([\w/]+\.py)", command)[:1]:
        tests_of.setdefault(script, []).append(name)

BINARIES = {"kuvo_unit_tests": unit, "kuvo_e2e_tests": e2e}
PRESETS = {"native": unit + list(native_scripts), "windows": unit + e2e + list(windows_scripts)}


def gtest_positives(pattern):
    return [p for p in pattern.split("-", 1)[0].split(":") if p]


def gtest_matches(pattern, names):
    """The names a --gtest_filter runs: * and ? wildcards, ':' between
    patterns, the negative ones after '-'."""
    positive, _, negative = pattern.partition("-")

    def any_of(patterns, name):
        return any(fnmatch.fnmatchcase(name, p.replace("[", "[[]")) for p in patterns.split(":") if p)
    return [n for n in names if any_of(positive, n) and not any_of(negative, n)]


def alternatives(regex):
    """The top-level alternatives of a -R pattern (the whole one if it groups)."""
    return [regex] if "(" in regex else regex.split("|")


def ctest_matches(regex, names):
    return [n for n in names if re.search(regex, n)]


def commands(text):
    """(kind, where, pattern) for each filter and -R pattern in TEXT, kind
    'gtest' (where: the binary) or 'ctest' (where: the preset)."""
    found = []
    flat = re.sub(r"\s+", " ", text)
    for m in re.finditer(r"--gtest_filter=('[^']*'|\"[^\"]*\"|[^\s`]+)", flat):
        binary = re.findall(r"(kuvo_\w+_tests)\b", flat[:m.start()])
        where = binary[-1] if binary else "kuvo_unit_tests"
        found.append(("gtest", where, shlex.split(m.group(1))[0]))
    for m in re.finditer(r"ctest --preset (\w+)([^`]*)", flat):
        rest = re.split(r"&&|;", m.group(2))[0]
        try:
            words = shlex.split(rest)
        except ValueError:
            words = rest.split()
        for i, word in enumerate(words[:-1]):
            if word == "-R":
                found.append(("ctest", m.group(1), words[i + 1]))
    return found


def runs(kind, where, pattern):
    if kind == "gtest":
        return gtest_matches(pattern, BINARIES.get(where, []))
    return ctest_matches(pattern, PRESETS.get(where, []))


contributing = read("CONTRIBUTING.md")
every = commands(contributing)
check(every, "CONTRIBUTING.md names no gtest filter or ctest -R pattern")
for kind, where, pattern in every:
    known = BINARIES if kind == "gtest" else PRESETS
    check(where in known, f"{pattern!r} is given to {where}, which this check does not know")
    if where not in known:
        continue
    parts = gtest_positives(pattern) if kind == "gtest" else alternatives(pattern)
    for part in parts:
        check(runs(kind, where, part),
              f"{'--gtest_filter' if kind == 'gtest' else 'ctest --preset ' + where + ' -R'} "
              f"{pattern!r}: {part!r} matches no test of {where}")


def file_of(name):
    """The test file a checklist names (a bare name is looked for in src/)."""
    if name in tests_of:
        return name
    matches = [p for p in tests_of if os.path.basename(p) == os.path.basename(name)]
    return matches[0] if len(matches) == 1 else None


# Each checklist: from the paragraph before its first step to the end of its
# "Proof, fastest first:" paragraph.
section = contributing.split("### Checklists", 1)[-1]
checklists = []
for chunk in re.findall(r".*?\nProof, fastest first:.*?(?=\n\n|\Z)", section, re.S):
    start = re.search(r"\n\n((?:(?!\n\n).)*)\n\n1\. ", chunk, re.S)
    checklists.append(chunk[start.start(1):] if start else chunk)
check(len(checklists) >= 4, f"{len(checklists)} checklists with a proof found in CONTRIBUTING.md")
for checklist in checklists:
    title = re.sub(r"\s+", " ", checklist.split(" (", 1)[0].split(":", 1)[0]).strip()
    proof_text = checklist[checklist.index("\nProof, fastest first:"):]
    proof = commands(proof_text)
    direct = set(re.findall(r"python3 ([\w/]+\.py)", proof_text))
    check(proof, f"{title}: no filtered command in its proof")
    for name in sorted(set(re.findall(r"[\w/]*\w_test\.(?:cc|py|sh)\b", checklist))):
        path = file_of(name)
        check(path, f"{title}: {name} is not a test file the builds run")
        if not path or path in direct:
            continue
        missed = [t for t in tests_of[path] if not any(t in runs(*c) for c in proof)]
        check(not missed, f"{title}: its proof does not run {len(missed)} test(s) of {name}, "
              f"such as {missed[:3]}")

# The table of test files: a row's pattern runs every test of its file.
rows = re.findall(r"^\| `([\w/]+\.(?:cc|py|sh))` \| `ctest --preset (\w+) -R '([^']*)'` \|",
                  contributing, re.M)
check(rows, "CONTRIBUTING.md has no table of the test files and their -R patterns")
for path, preset, pattern in rows:
    check(path in tests_of, f"the table's {path} is not a test file the builds run")
    missed = [t for t in tests_of.get(path, []) if t not in ctest_matches(pattern, PRESETS[preset])]
    check(not missed, f"the table's -R {pattern!r} misses {missed[:3]} of {path}")
listed = {path for path, _, _ in rows}
for path in tests_of:
    if path.startswith("tests/e2e/"):
        check(path in listed, f"{path} has no row in CONTRIBUTING.md's table of test files")

finish(f"CONTRIBUTING.md: {len(every)} filters and -R patterns, each matching tests; "
       f"{len(checklists)} checklists run every test of the files they name")
