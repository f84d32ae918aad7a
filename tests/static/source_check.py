"""What the checks in tests/static/ share: the project's folder (the first
argument, or two folders up), reading a file of it, and the failures found,
told together at the end."""
import os
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
FAILURES = []


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def check(condition, message):
    if not condition:
        FAILURES.append(message)


def finish(success):
    """Exits with 1 after the failures, each on a line, or prints `success`."""
    if FAILURES:
        print("\n".join("FAILED: " + f for f in FAILURES))
        sys.exit(1)
    print(success)
