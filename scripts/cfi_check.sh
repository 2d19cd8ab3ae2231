#!/usr/bin/env bash
# The suite in a clang build with the device's sanitize block of the
# library: control-flow integrity on virtual and indirect calls across
# shared objects for everything built, and the integer overflow and bounds
# checks (less sanitize_blocklist.txt) on the library's own code; a failed
# check aborts with its report (ALGCHAIN_CFI, cmake/hardening.cmake).
# Benchmarks and lint are left out (they ran elsewhere). The exported set
# is checked with __cfi_check beside the API: each object with cross-DSO
# CFI exports it for the checks of the others.
#   bash scripts/cfi_check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-cfi}
jobs=${JOBS:-$(nproc)}
# clang, its CFI runtime, and lld for the LTO links.
bash scripts/setup.sh clang-14 libclang-rt-14-dev

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 and line tables only: the checks are the same, the LTO build of the
# whole suite a third faster, and a report still names file and line.
flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
  -DALGCHAIN_CFI=ON -DALGCHAIN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" -LE 'lint|smoke' -E '^exported_symbols$' \
  --output-on-failure --timeout 300

expected=$build/exported_symbols_cfi.txt
{ cat tests/exported_symbols.txt; echo __cfi_check; } >"$expected"
cmake -DLIB="$build/lib/libalgchain.so" -DNM=nm -DEXPECTED="$expected" \
  -DHOST=include/algchain_host.h -P tests/scripts/check_exports.cmake
echo "cfi: the suite passed with cross-DSO CFI and the library's overflow and bounds checks"
