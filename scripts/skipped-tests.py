#!/usr/bin/env python3
"""Prints the tests of the last CTest run in BUILD_DIR that skipped, each with
its reason: GoogleTest cases (whole CTest tests) and Qt Test functions (a Qt
Test executable is one CTest test, so a skipped function shows here only).

    skipped-tests.py BUILD_DIR"""

import pathlib
import re
import sys


def blocks(log):
    """(test name, output) for every test in CTest's LastTest.log."""
    for m in re.finditer(r'^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>', log, re.M | re.S):
        yield m.group(1), m.group(2)


def reasons(output):
    found = []
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] Case".
    for m in re.finditer(r'^\S*: Skipped\n(.*?)\n\s*\n?\[  SKIPPED \] (\S+)', output, re.M | re.S):
        found.append((m.group(2), " ".join(m.group(1).split()) or "(no reason given)"))
    # Qt Test: "SKIP   : Class::function() reason".
    for m in re.finditer(r'^SKIP\s+: (\S+\(\)) ?(.*)$', output, re.M):
        found.append((m.group(1), m.group(2).strip() or "(no reason given)"))
    return found


def main():
    log = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return
    skipped = [(test, case, why) for test, out in blocks(log.read_text(errors="replace"))
               for case, why in reasons(out)]
    print(f"skipped: {len(skipped)}")
    for test, case, why in sorted(skipped):
        print(f"  {case} ({test}): {why}" if case != test else f"  {test}: {why}")


if __name__ == "__main__":
    main()
