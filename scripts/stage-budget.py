#!/usr/bin/env python3
"""Runs a CTest command with a time budget for the whole stage.

    stage-budget.py SECONDS ctest ARGS...

Passes CTest's output through and keeps track of the tests that have started
("Start 12: Name") and not yet ended ("3/80 Test #12: Name ..."). When the
budget is spent it prints the tests still running with how long each has run,
ends CTest and everything it started (its own process group), and exits 124.
Otherwise it exits with CTest's code."""

import os
import re
import signal
import subprocess
import sys
import threading
import time

START = re.compile(r'^\s*Start\s+(\d+): (.+?)\s*$')
END = re.compile(r'^\s*\d+/\d+ Test\s+#(\d+): ')


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    budget = float(sys.argv[1])
    started_at = time.monotonic()
    running = {}  # test number -> (name, start time)
    lock = threading.Lock()
    ctest = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True, bufsize=0)

    def pass_through():
        for raw in iter(ctest.stdout.readline, b""):
            sys.stdout.buffer.write(raw)
            sys.stdout.buffer.flush()
            line = raw.decode(errors="replace")
            with lock:
                if m := START.match(line):
                    running[m.group(1)] = (m.group(2), time.monotonic())
                elif m := END.match(line):
                    running.pop(m.group(1), None)

    reader = threading.Thread(target=pass_through, daemon=True)
    reader.start()
    try:
        code = ctest.wait(timeout=max(0.0, budget - (time.monotonic() - started_at)))
        reader.join()
        return code
    except subprocess.TimeoutExpired:
        now = time.monotonic()
        with lock:
            left = sorted(running.values(), key=lambda t: t[1])
        print(f"\n=== the stage's test budget of {budget:.0f} s is spent; tests still running:", flush=True)
        for name, since in left:
            print(f"  {name}: running for {now - since:.0f} s", flush=True)
        if not left:
            print("  (none has started and not ended: CTest itself is waiting)", flush=True)
        os.killpg(ctest.pid, signal.SIGKILL)
        ctest.wait()
        return 124


if __name__ == "__main__":
    sys.exit(main())
