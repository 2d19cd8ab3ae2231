#!/usr/bin/env python3
"""Runs a built test suite under valgrind memcheck, one process per test binary.

usage: memcheck.py BUILD_DIR SUPPRESSIONS JOBS EXCLUDE_REGEX REPORT

CTest would start valgrind once per test case, and most of each start is
valgrind's own; here every GoogleTest binary runs once, with a filter naming
exactly the cases CTest lists for it (so every case still runs), JOBS at a
time, the longest first (from CTest's recorded costs of the plain run). A
test that is not a GoogleTest case runs under valgrind on its own when its
program was built here; one that runs a host program (cmake, xmllint, the
compiler) runs none of our code in its process and is left to the plain run.
Writes one log per run under BUILD_DIR/memcheck/ and, when something fails,
the failing runs with their output tails to REPORT. Exits 1 when any run
fails.
"""
import json
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

VALGRIND = ["valgrind", "--tool=memcheck", "--error-exitcode=1", "--leak-check=full",
            "--keep-debuginfo=yes",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--track-origins=yes", "--num-callers=30", "--gen-suppressions=all"]


def listed_tests(build, exclude):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-LE", "smoke",
                          "-E", exclude], check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)["tests"]


def properties(test):
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = tuple(props.get("ENVIRONMENT", []))
    return env, props.get("WORKING_DIRECTORY")


def costs(build):
    """Seconds per test name from the plain run, where CTest recorded them."""
    seconds = {}
    path = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
    try:
        with open(path) as f:
            for line in f:
                parts = line.rsplit(None, 2)
                if len(parts) == 3:
                    try:
                        seconds[parts[0]] = float(parts[2])
                    except ValueError:
                        pass
    except OSError:
        pass
    return seconds


def plan(tests, build, cost):
    """The runs: one per binary (its cases and environment) and the lone tests."""
    runs = {}
    build_real = os.path.realpath(build)
    for t in tests:
        command = t.get("command") or []
        if not command:
            continue
        env, cwd = properties(t)
        filters = [a[len("--gtest_filter="):] for a in command if a.startswith("--gtest_filter=")]
        if filters:
            key = (command[0], env, cwd)
            run = runs.setdefault(key, {"name": os.path.basename(command[0]), "argv": [command[0]],
                                        "env": env, "cwd": cwd, "cases": [], "cost": 0.0})
            run["cases"].append(filters[0])
        elif os.path.realpath(command[0]).startswith(build_real + os.sep):
            run = runs.setdefault((t["name"],), {"name": t["name"], "argv": command, "env": env,
                                                 "cwd": cwd, "cases": [], "cost": 0.0})
        else:
            continue
        run["cost"] += cost.get(t["name"], 0.01)
    ordered = sorted(runs.values(), key=lambda r: -r["cost"])
    names = {}
    for r in ordered:  # one log name per run, even for two environments of one binary
        n = names.get(r["name"], 0)
        names[r["name"]] = n + 1
        r["log"] = r["name"] if n == 0 else f"{r['name']}.{n}"
        if r["cases"]:
            r["argv"] = r["argv"] + ["--gtest_filter=" + ":".join(r["cases"])]
    return ordered


def run_one(run, build, suppressions):
    env = dict(os.environ)
    for item in run["env"]:
        key, _, value = item.partition("=")
        env[key] = value
    log = os.path.join(build, "memcheck", run["log"] + ".log")
    start = time.monotonic()
    with open(log, "w") as f:
        try:
            rc = subprocess.run(VALGRIND + ["--suppressions=" + suppressions] + run["argv"],
                                cwd=run["cwd"] or build, env=env, stdout=f,
                                stderr=subprocess.STDOUT, timeout=1800).returncode
        except subprocess.TimeoutExpired:
            rc = "timeout"
    return run, rc, time.monotonic() - start, log


def tail(path, lines):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])


def main():
    build, suppressions, jobs, exclude, report = sys.argv[1:6]
    os.makedirs(os.path.join(build, "memcheck"), exist_ok=True)
    tests = listed_tests(build, exclude)
    runs = plan(tests, build, costs(build))
    cases = sum(len(r["cases"]) or 1 for r in runs)
    print(f"memcheck: {cases} tests in {len(runs)} processes, {jobs} at a time", flush=True)
    failed = []
    with ThreadPoolExecutor(max_workers=int(jobs)) as pool:
        for run, rc, seconds, log in pool.map(lambda r: run_one(r, build, suppressions), runs):
            what = f"{run['log']} ({len(run['cases'])} cases)" if run["cases"] else run["log"]
            verdict = "ok" if rc == 0 else f"FAILED ({rc})"
            print(f"memcheck: {what}: {verdict} in {seconds:.0f} s", flush=True)
            if rc != 0:
                failed.append((what, log))
    if failed:
        with open(report, "w") as f:
            for what, log in failed:
                # GoogleTest names its failed cases; valgrind's summary ends the log.
                names = re.findall(r"^\[  FAILED  \] (\S+)", open(log, errors="replace").read(),
                                   re.M)
                f.write(f"--- memcheck: {what} failed (log {log})\n")
                if names:
                    f.write("failed cases: " + " ".join(sorted(set(names))) + "\n")
                f.write(tail(log, 40))
        print(open(report).read())
        return 1
    print(f"memcheck: all {len(runs)} processes clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
