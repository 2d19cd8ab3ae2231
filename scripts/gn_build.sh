#!/usr/bin/env bash
# Builds the component through its BUILD.gn files with Debian's
# generate-ninja, the way an OpenHarmony tree would, against the stand-ins:
# a temporary source tree puts gn/ where the platform's //build lies and
# this checkout at //foundation/multimedia/algchain. Then
#   - a workstation build (host extensions on) runs the C example on the
#     pack's gain module;
#   - a device build (the defaults) exports exactly the device's set;
#   - both are hardened, and the GN files are formatted.
#   bash scripts/gn_build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh generate-ninja

jobs=${JOBS:-$(nproc)}
tree=$(mktemp -d /tmp/algchain-gn-XXXXXX)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/foundation/multimedia"
ln -s "$root/gn" "$tree/build"
ln -s "$root" "$tree/foundation/multimedia/algchain"
ln -s "$root/gn/dotfile.gn" "$tree/.gn"

mapfile -t gn_files < <(git ls-files -co --exclude-standard '*.gn' '*.gni')
gn format --dry-run "${gn_files[@]}" || {
  echo "gn: not formatted (gn format <file>): ${gn_files[*]}"
  exit 1
}

# The device build takes the component alone: the example needs the host
# extensions.
for kind in host device; do
  args="" targets=()
  if [ "$kind" = host ]; then
    args="algchain_host_extensions=true"
  else
    targets=(algchain_packages)
  fi
  gn gen --root="$tree" --check "$tree/out/$kind" --args="$args" >/dev/null
  ninja -C "$tree/out/$kind" -j "$jobs" "${targets[@]}" >"$tree/ninja.log" || {
    cat "$tree/ninja.log"
    exit 1
  }
done
host=$tree/out/host
device=$tree/out/device

# The example, as tests/hal_demo.cmake runs it from the CMake build.
want=$'alg_chain_init: 0\nout size: 3840 bytes, reverse out size: 3840 bytes\nset gain_db=-6.0206: 0\nget gain_db: 0 "gain_db=-6.0206"\nforward period 0: 3840 bytes, last sample 5000\nreverse period 0: 3840 bytes, last sample 10000\nforward period 1: 3840 bytes, last sample 5000'
got=$(env LD_LIBRARY_PATH="$host" "$host/hal_demo" "$host/libalg_gain.so")
if [[ "$got" != *"$want"* ]]; then
  printf 'gn: hal_demo printed\n%s\nexpected it to contain\n%s\n' "$got" "$want"
  exit 1
fi

# The library's GN sources are the CMake build's: every .cpp of src/.
python3 - <<'PY'
import pathlib, re, sys
listed = set(re.findall(r'"(src/[^"]+\.cpp)"', pathlib.Path("BUILD.gn").read_text()))
present = {str(p) for p in pathlib.Path("src").rglob("*.cpp")}
if listed != present:
    sys.exit("gn: BUILD.gn's sources differ from src/: missing %s, stale %s"
             % (sorted(present - listed), sorted(listed - present)))
PY

# bundle.json names what the GN files build and what they depend on.
python3 - "$tree" "$host" <<'PY'
import json, pathlib, re, subprocess, sys
tree, out = sys.argv[1], sys.argv[2]
bundle = json.load(open("bundle.json"))
component = bundle["component"]
build = component["build"]
labels = build["sub_component"] + build["test"] + [k["name"] for k in build["inner_kits"]]
for label in labels:
    subprocess.run(["gn", "desc", "--root=" + tree, out, label, "deps"], check=True,
                   stdout=subprocess.DEVNULL)
for kit in build["inner_kits"]:
    base = kit["header"]["header_base"].replace("//" + bundle["segment"]["destPath"], ".")
    for header in kit["header"]["header_files"]:
        assert pathlib.Path(base, header).is_file(), "inner_kits header missing: " + header
deps = set(component["deps"]["components"]) | set(component["deps"]["third_party"])
for gn in pathlib.Path(".").rglob("BUILD.gn"):
    if gn.parts[0] in ("gn", "platform") or gn.parts[0].startswith("build"):
        continue
    for block in re.findall(r"external_deps = \[([^\]]*)\]", gn.read_text()):
        for part in re.findall(r'"([a-z_0-9]+):', block):
            assert part in deps, f"{gn}: external dependency {part} is not in bundle.json"
print("gn: bundle.json matches the GN files")
PY

cmake -DLIB="$host/libalgchain.so" -DNM=nm -DEXPECTED=tests/exported_symbols.txt \
  -DHOST=include/algchain_host.h -P tests/scripts/check_exports.cmake
cmake -DLIB="$device/libalgchain.so" -DNM=nm -DEXPECTED=tests/exported_symbols.txt \
  -P tests/scripts/check_exports.cmake
objects=("$device/libalgchain.so" "$device"/libalg_*.so "$host/libhilog.so"
         "$host/libosalbase.z.so" "$host/libaudio_xml_parser.so")
files=$(IFS='|'; echo "${objects[*]}")
cmake -DREADELF=readelf "-DFILES=$files" -DARCH="$(uname -m)" -DFORTIFIED=1 \
  -P tests/scripts/check_hardening.cmake
echo "gn: built the component, ran hal_demo, checked the exported sets and the hardening"
