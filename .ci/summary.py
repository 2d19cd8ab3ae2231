#!/usr/bin/env python3
"""The end of a CI log: each step's seconds, then what failed and why.

usage: summary.py REPORTS_DIR

REPORTS_DIR holds steps.txt (lines "step exit-status seconds", the last one
"total 0 seconds"), each step's log (STEP.log), the JUnit files the ctest
runs wrote (*.xml) and the reports of the runners that are not ctest
(fuzz.txt, memcheck.txt). Exits 1 when a step failed.
"""
import glob
import os
import sys
import xml.etree.ElementTree as ET

TAIL = 25  # lines of a failed test's output


def tail(text, n):
    lines = (text or "").rstrip().splitlines()
    return "\n".join(lines[-n:])


def failed_tests(path):
    """(name, output tail) of each failed test case of a JUnit file."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return []
    out = []
    for case in root.iter("testcase"):
        if case.get("status") in ("fail", "failed") or case.find("failure") is not None:
            text = case.findtext("system-out") or ""
            failure = case.find("failure")
            if failure is not None:
                text = (failure.get("message") or "") + "\n" + (failure.text or "") + text
            out.append((case.get("name"), tail(text, TAIL)))
    return out


def main():
    reports = sys.argv[1]
    steps = []
    with open(os.path.join(reports, "steps.txt")) as f:
        for line in f:
            name, rc, seconds = line.split()
            steps.append((name, int(rc), int(seconds)))
    print("\n=== ci: seconds per step")
    for name, rc, seconds in steps:
        verdict = "" if name == "total" else ("passed" if rc == 0 else f"FAILED (exit {rc})")
        print(f"  {name:<12} {seconds:6d} s  {verdict}")
    failed = [name for name, rc, _ in steps if rc != 0]
    if not failed:
        print("ci: every step passed")
        return 0
    print("\n=== ci: why it failed")
    for path in sorted(glob.glob(os.path.join(reports, "*.xml"))):
        for name, text in failed_tests(path):
            print(f"--- failed test {name} ({os.path.basename(path)[:-4]} run)\n{text}\n")
    named = False
    for report in ("fuzz.txt", "memcheck.txt"):
        path = os.path.join(reports, report)
        if os.path.exists(path):
            named = True
            text = open(path, errors="replace").read()
            # Every failed run by name first; the report's end shows the last ones whole.
            for line in text.splitlines():
                if line.startswith("--- ") or line.startswith("failed cases: "):
                    print(line)
            print(tail(text, 60) + "\n")
    for name in failed:
        log = os.path.join(reports, name + ".log")
        if os.path.exists(log):
            print(f"--- the end of step {name}'s log")
            print(tail(open(log, errors="replace").read(), 15 if named else 40) + "\n")
    print("ci: FAILED: " + " ".join(failed))
    return 1


if __name__ == "__main__":
    sys.exit(main())
