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
  libspeexdsp-dev:arm64 libsndfile1-dev:arm64 libwebrtc-audio-processing-dev:arm64 \
  libbenchmark-dev:arm64

jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake" -DALGCHAIN_BENCH=ON >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
# The smoke runs are part of the suite; fail if the benchmarks were not
# there to run.
smoke=$(ctest --test-dir "$dir" -N -L smoke | sed -n 's/^Total Tests: //p')
if [ "${smoke:-0}" -eq 0 ]; then
  echo "cross: no benchmark smoke runs in $dir"
  exit 1
fi
echo "cross: $smoke benchmark smoke runs passed under qemu"
