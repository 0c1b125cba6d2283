#!/usr/bin/env python3
"""Prints, one a line, the tests of the last CTest run in BUILD_DIR that
failed only because their process did not end: GoogleTest had reported the
case passed ("[  PASSED  ] 1 test.") and CTest then timed the process out.
Wine now and then leaves a finished Windows program hanging at its exit;
those tests, and only those, get a second run in the Windows stage.

    wine-exit-hangs.py BUILD_DIR TIMEOUT_SECONDS"""

import pathlib
import re
import sys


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
        took = re.search(r"Test time = ([0-9.]+) sec", tail)
        if name in names and "[  PASSED  ] 1 test." in output and took and float(took.group(1)) >= timeout - 1:
            print(name)


if __name__ == "__main__":
    main()
