#!/usr/bin/env bash
# CI: the device-side builds, against the stand-ins since the device's own
# libraries are not on a workstation.
#   1. the component through its BUILD.gn files (scripts/gn_build.sh);
#   2. CMake without the host extensions: the library exports exactly the
#      device's set, and its ELF tests pass;
#   3. CMake with ALGCHAIN_PLATFORM=device, the stand-ins' headers and
#      libraries staged where a device's would be: the library links the
#      platform's libraries by their names and exports the device's set.
#   bash scripts/device_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}

bash scripts/gn_build.sh

# Fresh folders: what a build of another configuration left would mix in.
hostoff=build-device-hostoff
rm -rf "$hostoff" build-device
cmake -S . -B "$hostoff" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DALGCHAIN_HOST_EXTENSIONS=OFF -DALGCHAIN_BENCH=OFF >/dev/null
cmake --build "$hostoff" -j "$jobs"
ctest --test-dir "$hostoff" --output-on-failure -j "$jobs"

staged=build-device-sysroot
rm -rf "$staged"
mkdir -p "$staged/include" "$staged/lib"
cp platform/hilog/hilog.h platform/osal/strparms.h platform/securec/securec.h "$staged/include/"
cp -P "$hostoff"/lib/libhilog.so "$hostoff"/lib/libosalbase.z.so "$staged/lib/"
device=build-device
cmake -S . -B "$device" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALGCHAIN_PLATFORM=device \
  "-DALGCHAIN_DEVICE_INCLUDE_DIRS=$root/$staged/include;$(pkg-config --variable=includedir libsafec)/safeclib" \
  "-DALGCHAIN_DEVICE_LIBRARY_DIRS=$root/$staged/lib" -DALGCHAIN_DEVICE_SECUREC_LIB=safec >/dev/null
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
cmake -DLIB="$device/lib/libalgchain.so" -DNM=nm -DEXPECTED=tests/exported_symbols.txt \
  -P tests/scripts/check_exports.cmake
echo "device: GN build, CMake without host extensions and the device platform mode passed"
