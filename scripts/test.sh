#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once plain with GCC (with
# the benchmarks' smoke runs and the lint tests), once with clang-14 under
# AddressSanitizer and UndefinedBehaviorSanitizer, its thread-safety
# analysis an error (scripts/ci_builds.sh describes the two trees).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-14 clang-tidy libclang-rt-14-dev ccache
# shellcheck source=ci_builds.sh
source scripts/ci_builds.sh

configure_plain
cmake --build build -j "$ci_jobs"
run_ctest build plain -j "$ci_jobs" -LE smoke
# The benchmarks' smoke runs time on their own, after the rest; each holds
# its figures to a wide margin past its goals, so only a fault or a large
# regression fails it. A second try absorbs a burst of load on the machine
# (the build's step in chain_init_bench is the most sensitive to it).
run_ctest build smoke -L smoke --repeat until-pass:2

configure_clang
cmake --build build-clang -j "$ci_jobs"
run_ctest build-clang clang -j "$ci_jobs" -LE lint
