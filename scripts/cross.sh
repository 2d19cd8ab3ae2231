#!/usr/bin/env bash
# Cross-builds algchain for AArch64 (library, stand-ins, modules, the whole
# test suite and the benchmarks) with Debian's cross compiler and runs the
# suite under qemu-user, the benchmarks' smoke runs with it (timings under an
# emulator are not figures). Installs what is missing: the cross compiler,
# qemu-user-static and the arm64 multiarch packages of the dependencies.
#
#   bash scripts/cross.sh [build-dir]      (default build-aarch64)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-aarch64}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi
# setup.sh updates the package lists when anything is missing, which then
# includes the arm64 lists.
bash scripts/setup.sh g++-aarch64-linux-gnu qemu-user-static \
  libsafec-dev:arm64 libgtest-dev:arm64 libxml2-dev:arm64 \
  libspeexdsp-dev:arm64 libsoxr-dev:arm64 libsndfile1-dev:arm64 \
  libwebrtc-audio-processing-dev:arm64 libfftw3-dev:arm64 libpng-dev:arm64 libbenchmark-dev:arm64

# shellcheck source=ci_builds.sh
source scripts/ci_builds.sh
jobs=$ci_jobs
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake" -DALGCHAIN_BENCH=ON \
  "${ci_flags[@]}" "${ci_launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
run_ctest "$dir" aarch64 -j "$jobs" -LE smoke

# The benchmarks' smoke runs, as CTest defines them, one at a time. Timings
# under an emulator are not figures, so a figure past its smoke limit (a run
# that completes, prints its goals and exits 1) is no failure here; an
# error, a crash or a run without its goal lines is. The tests of the smoke
# margin itself (label margin) need real timings and do not run here.
ctest --test-dir "$dir" -L smoke -LE margin --show-only=json-v1 >"$dir/smoke.json"
python3 - "$dir/smoke.json" <<'PY'
import json, os, subprocess, sys
tests = json.load(open(sys.argv[1]))["tests"]
if not tests:
    sys.exit("cross: no benchmark smoke runs")
failed = []
for t in tests:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    r = subprocess.run(t["command"], env=env, cwd=props.get("WORKING_DIRECTORY"),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       errors="replace")
    skip = props.get("SKIP_RETURN_CODE")
    goals_only = (r.returncode == 1 and "goal" in r.stdout.lower()
                  and "a benchmark failed" not in r.stdout and "ERROR" not in r.stdout)
    if r.returncode == 0:
        print(f"cross: {t['name']}: ran")
    elif goals_only:
        print(f"cross: {t['name']}: ran (its goals are not judged under qemu)")
    elif skip is not None and r.returncode == int(skip):
        print(f"cross: {t['name']}: skipped")
    else:
        print(r.stdout[-4000:])
        failed.append(t["name"])
if failed:
    sys.exit("cross: benchmark smoke runs failed: " + " ".join(failed))
print(f"cross: {len(tests)} benchmark smoke runs under qemu")
PY
