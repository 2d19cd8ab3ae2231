#!/usr/bin/env bash
# CI: the device-side builds, against the stand-ins since the device's own
# libraries are not on a workstation.
#   1. gn: the component through its BUILD.gn files, its test group built
#      and run with each test's pushed files, the test group held to the
#      CMake suite, the part names, install images and bundle.json (with its
#      measured rom and ram) checked (scripts/gn_build.sh);
#   2. export set: CMake with ALGCHAIN_PLATFORM=device and no host
#      extensions, the GN build's stand-ins staged where the device's
#      libraries would be: the library links the platform's libraries by
#      their names, has no run path and exports exactly the device's set,
#      and the surface tests and the behavioural tests that need no host
#      extension pass linked to it alone;
#   3. cross load: a module linked against each of the two builds loads
#      and runs with the other's libalgchain.so;
#   4. cfi: the suite with the device's sanitize block in a clang build
#      (scripts/cfi_check.sh).
# Prints the seconds of each part as it passes, and all at the end.
#   bash scripts/device_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
times=()
step_start=$SECONDS
step_done() {
  times+=("$1 $((SECONDS - step_start)) s")
  echo "device: $1 passed in $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

gn_tree=$root/build-device-gn
bash scripts/gn_build.sh "$gn_tree"
step_done gn

# Fresh folders: what a build of another configuration left would mix in.
device=build-device
rm -rf "$device" build-device-sysroot build-device-hostoff
mkdir -p "$device/sysroot/include" "$device/lib"
cp platform/hilog/hilog.h platform/osal/strparms.h platform/securec/securec.h \
  "$device/sysroot/include/"
# The tests run with the build's lib folder on the loader path, so the
# device's libraries are staged there.
cp -P "$gn_tree"/out/host/libhilog.so "$gn_tree"/out/host/libosalbase.z.so "$device/lib/"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$device" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DALGCHAIN_PLATFORM=device -DALGCHAIN_DEVICE_TESTS=ON -DALGCHAIN_BENCH=OFF \
  "-DALGCHAIN_DEVICE_INCLUDE_DIRS=$root/$device/sysroot/include;$(pkg-config --variable=includedir libsafec)/safeclib" \
  "-DALGCHAIN_DEVICE_LIBRARY_DIRS=$root/$device/lib" -DALGCHAIN_DEVICE_SECUREC_LIB=safec >/dev/null
cmake --build "$device" -j "$jobs"
needed=$(readelf -d "$device/lib/libalgchain.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for lib in libhilog.so libosalbase.z.so; do
  if [[ " $needed" != *" $lib "* ]]; then
    echo "device: libalgchain.so does not need $lib (needs: $needed)"
    exit 1
  fi
done
if readelf -d "$device/lib/libalgchain.so" | grep -q 'R\(UN\)\?PATH'; then
  echo "device: libalgchain.so has a run path"
  exit 1
fi
# exported_symbols, hilog_section, elf_hardening and the behavioural tests.
ctest --test-dir "$device" --output-on-failure -j "$jobs" -LE lint
step_done "export set"

cmake -DFIRST="gn=$gn_tree/out/device" -DSECOND="cmake=$root/$device/lib" \
  -DRUN_PATH="$root/$device/lib" -DINCLUDE="$root/include" -DC_COMPILER=cc -DREADELF=readelf \
  -P tests/consumer/cross_load.cmake
step_done "cross load"

bash scripts/cfi_check.sh build-device-cfi
step_done cfi

echo "device: GN build, export-set suite, cross load and CFI suite passed"
printf '  %s\n' "${times[@]}"
