#!/usr/bin/env bash
# Cross-builds algchain for AArch64 (library, stand-ins, modules and the whole
# test suite) with Debian's cross compiler and runs the suite under qemu-user.
# Installs what is missing: the cross compiler, qemu-user-static and the
# arm64 multiarch packages of the dependencies.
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
  libfftw3-dev:arm64 libpng-dev:arm64

jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake" -DALGCHAIN_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
