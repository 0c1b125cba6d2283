#!/usr/bin/env python3
"""Counts the cases of every test suite: what each suite defines, and what of
it a stage's CTest run ran.

    suite-cases.py list BUILD_DIR OUT_JSON
        The cases each suite of BUILD_DIR (the debug build) defines: the
        GoogleTest cases that CTest registered from the suite's own listing,
        and the test functions that a Qt Test executable lists (-functions).
    suite-cases.py check BUILD_DIR DEFINED_JSON STAGE [RULED_OUT]
        Compares the last CTest run in BUILD_DIR with DEFINED_JSON, less the
        cases that RULED_OUT (tests/ruled-out-cases.txt) rules out for STAGE,
        each named with its reason. Prints one line per suite; fails (exit 1)
        when a suite ran fewer cases than it defines, naming the missing ones.

A suite is a test executable (its file name without .exe); a test that runs
no executable of the build is a suite of its own. A GoogleTest case counts as
run when its output shows it starting ("[ RUN      ] Suite.Case"), so a
listing that printed nothing, or a filter that matched nothing, counts as
missing. A Qt Test function counts as run when Qt Test reports a result for it
(PASS, FAIL!, SKIP, XFAIL, ...)."""

import fnmatch
import json
import os
import pathlib
import re
import subprocess
import sys

QT_RESULT = re.compile(r'^(?:PASS|FAIL!|SKIP|XFAIL|XPASS|BPASS|BFAIL|BXPASS|BXFAIL)\s*: \S+?::(\w+)\(', re.M)
QT_FIXTURE_FUNCTIONS = {"initTestCase", "cleanupTestCase", "init", "cleanup",
                        "initTestCase_data"}


def gtest_filter(command):
    for arg in command:
        if arg.startswith("--gtest_filter="):
            return arg[len("--gtest_filter="):]
    return None


def suite_of(name, command):
    """The executable that a GoogleTest case runs (the argument before its
    filter, after any emulator or wrapper); else the test's own name."""
    for i, arg in enumerate(command):
        if arg.startswith("--gtest_filter=") and i > 0:
            stem = pathlib.PurePath(command[i - 1].replace("\\", "/")).name
            return stem[:-4] if stem.lower().endswith(".exe") else stem
    return name


def list_cases(build_dir, out):
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                           capture_output=True, text=True).stdout
    suites = {}
    for test in json.loads(shown)["tests"]:
        name, command = test["name"], test.get("command", [])
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        case = gtest_filter(command)
        if case is not None:
            suites.setdefault(suite_of(name, command), []).append(case)
        elif "qt" in labels:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            listing = subprocess.run([command[0], "-functions"], cwd=test.get("cwd") or build_dir, env=env,
                                     capture_output=True, text=True, timeout=120)
            functions = [re.sub(r'\(.*$', "", line.strip()) for line in listing.stdout.splitlines()
                         if line.strip().endswith("()")]
            functions = [f for f in functions if f not in QT_FIXTURE_FUNCTIONS]
            if listing.returncode != 0 or not functions:
                sys.exit(f"suite-cases: {name} -functions listed nothing (exit {listing.returncode}):\n"
                         f"{listing.stdout}{listing.stderr}")
            suites[name] = functions
        else:
            suites[name] = [name]
    # A suite of the build that registered no case: its listing printed none.
    registered = pathlib.Path(build_dir) / "test-suites.txt"
    empty = [s for s in registered.read_text().split() if s not in suites] if registered.exists() else []
    if empty:
        sys.exit(f"suite-cases: no case registered from the listing of: {', '.join(empty)}")
    pathlib.Path(out).write_text(json.dumps({s: sorted(c) for s, c in sorted(suites.items())}, indent=1) + "\n")
    print(f"suites: {len(suites)}, cases: {sum(len(c) for c in suites.values())} (listed from {build_dir})")


def blocks(log):
    """(test name, command, output) for every test in CTest's LastTest.log."""
    for m in re.finditer(r'^\d+/\d+ Test: (\S+)\nCommand: (.*?)\n.*?^Output:\n-+\n(.*?)^<end of output>',
                         log, re.M | re.S):
        # Windows programs end their lines with CR LF.
        yield m.group(1), re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2)), m.group(3).replace("\r\n", "\n")


def ruled_out(path, stage):
    """[(suite pattern, case pattern, reason)] for STAGE."""
    rules = []
    if path and pathlib.Path(path).exists():
        for line in pathlib.Path(path).read_text().splitlines():
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            stages, suite, case, reason = line.split(None, 3)
            if stage in stages.split(","):
                rules.append((suite, case, reason))
    return rules


def check(build_dir, defined_json, stage, rules_file):
    defined = json.loads(pathlib.Path(defined_json).read_text())
    log = pathlib.Path(build_dir) / "Testing" / "Temporary" / "LastTest.log"
    ran, skipped = {}, {}
    if log.exists():
        for name, command, output in blocks(log.read_text(errors="replace")):
            case = gtest_filter(command)
            suite = suite_of(name, command)
            if case is not None:
                if f"[ RUN      ] {case}\n" in output:
                    ran.setdefault(suite, set()).add(case)
                    if f"[  SKIPPED ] {case} (" in output:
                        skipped.setdefault(suite, set()).add(case)
            elif name in defined and defined[name] != [name]:
                for m in QT_RESULT.finditer(output):
                    if m.group(1) in QT_FIXTURE_FUNCTIONS:
                        continue
                    ran.setdefault(suite, set()).add(m.group(1))
                    if m.group(0).startswith("SKIP"):
                        skipped.setdefault(suite, set()).add(m.group(1))
            else:
                ran.setdefault(suite, set()).add(name)
    rules = ruled_out(rules_file, stage)
    failed = []
    print(f"cases per suite ({stage}; defined: the debug build's list):")
    for suite in sorted(set(defined) | set(ran)):
        want = set(defined.get(suite, []))
        out = {c: reason for c in want for s, p, reason in rules
               if fnmatch.fnmatchcase(suite, s) and fnmatch.fnmatchcase(c, p)}
        want -= set(out)
        got = ran.get(suite, set())
        missing = sorted(want - got)
        line = f"  {suite}: {len(got & want)} of {len(want)} ran"
        if skipped.get(suite):
            line += f" ({len(skipped[suite])} skipped)"
        if got - want:
            line += f", {len(got - want)} more than the debug build lists"
        if out:
            for reason in sorted(set(out.values())):
                line += f"; {sum(1 for r in out.values() if r == reason)} ruled out: {reason}"
        if missing:
            line += f"; MISSING {len(missing)}: " + ", ".join(missing)
            failed.append(suite)
        print(line)
    if failed:
        print(f"suite-cases: fewer cases ran than defined in: {', '.join(failed)}")
        return 1
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "list":
        list_cases(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) in (5, 6) and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) == 6 else None)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
