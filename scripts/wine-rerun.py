#!/usr/bin/env python3
"""Prints, one a line with its reason, the tests of the last CTest run in
BUILD_DIR that failed only because of Wine, not because of what they test:

- an exit hang: GoogleTest had reported the case passed ("[  PASSED  ] 1
  test.") and CTest then timed the process out. Wine now and then leaves a
  finished Windows program hanging at its exit.
- a start failure: the process ended in under a second having written
  nothing at all, not even GoogleTest's first line. A test program that
  Wine starts takes longer than that and always writes that line, so the
  program never ran. Seen once in a dozen runs of the stage.

Those tests, and only those, get a second run in the Windows stage.

    wine-rerun.py BUILD_DIR TIMEOUT_SECONDS"""

import pathlib
import re
import sys

# How long a test process takes at least when Wine did start it: the
# quickest seen here took 0.1 s.
NEVER_RAN_BELOW_SECONDS = 1.0


def main():
    temp = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary"
    failed = temp / "LastTestsFailed.log"
    if not failed.exists():
        return
    names = {line.split(":", 1)[1].strip() for line in failed.read_text().splitlines() if ":" in line}
    timeout = float(sys.argv[2])
    log = (temp / "LastTest.log").read_text(errors="replace")
    for m in re.finditer(r'^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>\n(.*?)^-+$',
                         log, re.M | re.S):
        name, output, tail = m.groups()
        took = re.search(r"Test time =\s*([0-9.]+) sec", tail)
        if name not in names or not took:
            continue
        seconds = float(took.group(1))
        if "[  PASSED  ] 1 test." in output and seconds >= timeout - 1:
            print(f"{name} exit hang")
        elif not output.strip() and seconds < NEVER_RAN_BELOW_SECONDS:
            print(f"{name} start failure")


if __name__ == "__main__":
    main()
