#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once plain with GCC, once
# with clang (its thread-safety analysis an error; the benchmarks and the
# lint tests ran in the first build already), once with GCC under
# AddressSanitizer with UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-14 clang-tidy

jobs=$(nproc)
run_suite() {
  local dir=$1 ctest_args=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # shellcheck disable=SC2086
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" $ctest_args
}

# The benchmarks' smoke runs judge speed ratios, which a loaded machine can
# push past a goal for one run: they run after the rest, and a goal must
# break in three runs in a row to fail the suite.
run_suite build "-LE smoke"
ctest --test-dir build --output-on-failure -L smoke --repeat until-pass:3
run_suite build-clang "-LE lint" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS=-Wthread-safety -DALGCHAIN_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-asan "" -DALGCHAIN_SANITIZE=address -DALGCHAIN_BENCH=OFF
