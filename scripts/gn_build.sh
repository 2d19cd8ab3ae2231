#!/usr/bin/env bash
# Builds the component through its BUILD.gn files with Debian's
# generate-ninja, the way an OpenHarmony tree would, against the stand-ins:
# a temporary source tree puts gn/ where the platform's //build lies and
# this checkout at //foundation/multimedia/algchain. Then
#   - a workstation build (host extensions on) runs the C example on the
#     pack's gain module, and builds and runs the test group (the
#     ohos_unittest programs, each with the files ohos_test.xml pushes,
#     and the ohos_fuzztest harnesses over their corpora), which holds
#     every test source of the CMake suite but those
#     tests/gn_test_exceptions.txt leaves out with their reasons;
#   - a device build (the defaults) exports exactly the device's set, and
#     its install manifest puts the library and the pack where a vendor
#     image has them, with the platform's hardening switches;
#   - an external dependency on a part that the platform does not have is
#     refused, bundle.json is complete and matches the GN files, and its
#     rom and ram hold against the stripped sizes and tests/footprint.c;
#   - both builds are hardened, and the GN files are formatted.
#   bash scripts/gn_build.sh [TREE]
# TREE keeps the assembled tree and its outputs (TREE/out/host,
# TREE/out/device) for later steps; by default a temporary one is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh generate-ninja clang-14

jobs=${JOBS:-$(nproc)}
if [ "$#" -gt 0 ]; then
  tree=$1
  rm -rf "$tree"
  mkdir -p "$tree"
  tree=$(cd "$tree" && pwd)
else
  tree=$(mktemp -d /tmp/algchain-gn-XXXXXX)
  trap 'rm -rf "$tree"' EXIT
fi
mkdir -p "$tree/foundation/multimedia" "$tree/fuzzer_headers"
ln -s "$root/gn" "$tree/build"
ln -s "$root" "$tree/foundation/multimedia/algchain"
ln -s "$root/gn/dotfile.gn" "$tree/.gn"
# libFuzzer's header of helpers (FuzzedDataProvider.h), from clang, alone:
# the rest of clang's header folder is not for gcc.
ln -s "$(clang-14 -print-resource-dir)/include/fuzzer" "$tree/fuzzer_headers/fuzzer"

mapfile -t gn_files < <(git ls-files -co --exclude-standard '*.gn' '*.gni')
gn format --dry-run "${gn_files[@]}" || {
  echo "gn: not formatted (gn format <file>): ${gn_files[*]}"
  exit 1
}

wrapper=""
if command -v ccache >/dev/null; then
  wrapper="cc_wrapper=\"ccache\""
  export CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=true
fi
# The device build takes the component alone: the example and the tests
# need the host extensions. The workstation build's tests read the device's
# paths below out/host/device, where the runner puts the image and the
# pushes.
for kind in host device; do
  args="$wrapper" targets=()
  if [ "$kind" = host ]; then
    args+=" algchain_host_extensions=true fuzzer_include_dir=\"$tree/fuzzer_headers\""
    args+=" algchain_test_device_root=\"$tree/out/host/device\""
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

# The test group, as the platform's runner would run it: the image's files
# (install_manifest.json) and each test's pushes (test_manifest.json) linked
# into the folder that stands for the device's root, then each unit test
# program, a few at a time; then each fuzz harness over its corpus.
python3 - "$host" "$jobs" <<'PY'
import concurrent.futures, json, os, subprocess, sys
out, jobs = sys.argv[1], int(sys.argv[2])
root = os.path.join(out, "device")


def place(source, dest):
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if os.path.lexists(dest):
        os.remove(dest)
    os.symlink(os.path.abspath(source), dest)


for e in json.load(open(os.path.join(out, "install_manifest.json"))):
    for image in e["images"]:
        place(os.path.join(out, e["file"]), os.path.join(root, image, e["dir"], e["file"]))
tests = sorted((t for t in json.load(open(os.path.join(out, "test_manifest.json")))
                if t["kind"] == "unittest"), key=lambda t: t["name"])
for t in tests:
    for source, dest in t["pushes"]:
        place(os.path.join(out, source), root + dest)


def run(t):
    env = dict(os.environ, LD_LIBRARY_PATH=out)
    r = subprocess.run([os.path.join(out, t["file"]), "--gtest_brief=1"], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return t["name"], r.returncode, r.stdout


with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    failed = [(n, log) for n, rc, log in pool.map(run, tests) if rc != 0]
for name, log in failed:
    print(log[-6000:])
    print("gn: %s failed" % name)
if failed:
    sys.exit(1)
print("gn: the test group's %d unit test programs passed" % len(tests))
PY
for harness in "$host"/tests/fuzztest/algchain/algchain/*; do
  name=$(basename "$harness" _fuzzer)
  LD_LIBRARY_PATH="$host" "$harness" "fuzz/corpus/$name" >"$tree/test.log" 2>&1 || {
    cat "$tree/test.log"
    echo "gn: $(basename "$harness") failed on its corpus"
    exit 1
  }
done

# Every test source of the CMake suite is in the GN test group, unless
# tests/gn_test_exceptions.txt leaves it out with its reason.
python3 - "$host/test_manifest.json" <<'PY'
import fnmatch, json, pathlib, re, sys
prefix = "foundation/multimedia/algchain/"
gn = {f[len(prefix):] for t in json.load(open(sys.argv[1])) for f in t["source_files"]}
keywords = {"SOURCES", "LIBS", "INCLUDES", "ENV", "RPATH", "LINKS", "LOADS", "INTERNAL",
            "FAILING_ALLOC", "WRAP_ALLOC"}
cmake = set()
files = [p for p in pathlib.Path("tests").glob("*.cmake")] + \
    [p for p in pathlib.Path("modules").rglob("*") if p.name == "CMakeLists.txt" or p.suffix == ".cmake"]
for path in files + [pathlib.Path("fuzz/CMakeLists.txt")]:
    text = path.read_text()
    # The folder of the CMakeLists.txt that includes it: that of the file.
    here = path.parent
    variables = {"CMAKE_SOURCE_DIR": ".", "CMAKE_CURRENT_SOURCE_DIR": str(here)}
    variables.update(re.findall(r"set\((\w+) \$\{CMAKE_SOURCE_DIR\}(/[^\s)]*)\)", text))
    variables = {k: v if k.startswith("CMAKE") else "." + v for k, v in variables.items()}
    calls = re.findall(r"\b(algchain_test|alg_pack_module_test|add_executable|algchain_fuzzer)"
                       r"\(([^)]*)\)", text)
    for function, args in calls:
        words = args.split()
        if function == "algchain_fuzzer":
            words = ["SOURCES", words[0] + ".cpp"]
        elif function == "add_executable":
            words = ["SOURCES"] + words[1:]
        taking = False
        for w in words:
            if w in keywords:
                taking = w == "SOURCES"
                continue
            w = re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), w)
            if taking and re.search(r"\.(c|cpp)$", w) and "$" not in w:
                cmake.add(str(pathlib.PurePath(here, w)) if not w.startswith(".") else
                          str(pathlib.PurePath(w)))
# The kit's allocators come with the FAILING_ALLOC and WRAP_ALLOC switches.
cmake = {f for f in cmake if not f.startswith("tests/support/")}
exceptions = {}
for line in pathlib.Path("tests/gn_test_exceptions.txt").read_text().splitlines():
    if line.strip() and not line.startswith("#"):
        pattern, _, reason = line.partition(": ")
        exceptions[pattern] = reason
problems = []
for f in sorted(cmake - gn):
    if not any(fnmatch.fnmatch(f, p) for p in exceptions):
        problems.append("%s: built by the CMake suite, not in the GN test group "
                        "(add it, or say why not in tests/gn_test_exceptions.txt)" % f)
for p in exceptions:
    matched = [f for f in cmake if fnmatch.fnmatch(f, p)]
    if not matched:
        problems.append("tests/gn_test_exceptions.txt: %s matches no CMake test source" % p)
    for f in matched:
        if f in gn:
            problems.append("tests/gn_test_exceptions.txt: %s is in the GN test group" % f)
if problems:
    sys.exit("gn: " + "\n  ".join(problems))
print("gn: the GN test group holds the CMake suite's %d test sources but %d left out on purpose"
      % (len(cmake), len(cmake - gn)))
PY

# A part that the platform does not have fails the build here as on a
# device (the HDF core's part is hdf_core).
probe=$tree/out/probe
if gn gen --root="$tree" "$probe" --args='standin_probe_external_dep="drivers_hdf_core:libosalbase"' \
  >"$tree/probe.log" 2>&1; then
  echo "gn: an external dependency on the unknown part drivers_hdf_core was accepted"
  exit 1
fi
if ! grep -q 'names the part "drivers_hdf_core"' "$tree/probe.log"; then
  cat "$tree/probe.log"
  echo "gn: the unknown part drivers_hdf_core was refused for another reason"
  exit 1
fi
rm -rf "$probe"

# Where the device build installs what, and with which hardening.
python3 - "$device/install_manifest.json" <<'PY'
import json, sys
entries = {e["file"]: e for e in json.load(open(sys.argv[1]))}
problems = []
lib = entries.get("libalgchain.so")
modules = [f for f in entries if f.startswith("libalg_")]
if lib is None or not modules:
    sys.exit("gn: the install manifest lacks the library or the pack: %s" % sorted(entries))
want_sanitize = {"cfi": True, "cfi_cross_dso": True, "cfi_vcall_icall_only": True,
                 "integer_overflow": True, "boundary_sanitize": True, "debug": False}
for key, value in want_sanitize.items():
    if lib["sanitize"].get(key) != value:
        problems.append("libalgchain.so: sanitize.%s is not %s" % (key, str(value).lower()))
if lib["sanitize"].get("blocklist") != "foundation/multimedia/algchain/sanitize_blocklist.txt":
    problems.append("libalgchain.so: the sanitize block names no blocklist sanitize_blocklist.txt")
for name in ["libalgchain.so"] + modules:
    e = entries[name]
    libdir = "lib64" if e["dir"].startswith("lib64") else "lib"
    want_dir = libdir if name == "libalgchain.so" else libdir + "/algchain"
    if e["images"] != ["vendor"]:
        problems.append("%s: installed into %s, not the chipset image (vendor)" % (name, e["images"]))
    if e["dir"] != want_dir:
        problems.append("%s: installed into %s, not %s" % (name, e["dir"], want_dir))
    if not (e["pac_ret"] and e["bti"]):
        problems.append("%s: branch protection is not pac_ret with bti" % name)
if problems:
    sys.exit("gn: install manifest:\n  " + "\n  ".join(problems))
print("gn: the library goes to vendor/%s, the pack's %d modules to vendor/%s/algchain"
      % (lib["dir"], len(modules), lib["dir"]))
PY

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
for key in ("name", "subsystem", "adapted_system_type", "rom", "ram", "deps", "build"):
    assert component.get(key), "bundle.json: component." + key + " is empty"
assert bundle["name"] == "@ohos/" + component["name"], "bundle.json: name and component.name differ"
assert bundle["segment"]["destPath"].endswith("/" + component["name"]), \
    "bundle.json: segment.destPath does not end in the component's name"
labels = build["sub_component"] + build["test"] + [k["name"] for k in build["inner_kits"]]
for label in labels:
    subprocess.run(["gn", "desc", "--root=" + tree, out, label, "deps"], check=True,
                   stdout=subprocess.DEVNULL)
for kit in build["inner_kits"]:
    base = kit["header"]["header_base"].replace("//" + bundle["segment"]["destPath"], ".")
    for header in kit["header"]["header_files"]:
        assert pathlib.Path(base, header).is_file(), "inner_kits header missing: " + header
deps = set(component["deps"]["components"]) | set(component["deps"]["third_party"])
# Parts the platform has, as the stand-ins know them.
known = set(re.findall(r'"([a-z_0-9]+)"', re.search(
    r"standin_parts = \[([^\]]*)\]", pathlib.Path("gn/standin_deps.gni").read_text()).group(1)))
assert deps <= known, "bundle.json: deps names parts the platform does not have: %s" % sorted(deps - known)
# The part every target names (part_name, checked by the stand-ins).
part = re.search(r'standin_part_name = "([a-z_0-9]+)"', pathlib.Path("gn/standin_deps.gni").read_text())
assert part and part.group(1) == component["name"], "bundle.json: the component is not the targets' part"
for gn in pathlib.Path(".").rglob("BUILD.gn"):
    if gn.parts[0] in ("gn", "platform") or gn.parts[0].startswith("build"):
        continue
    for block in re.findall(r"external_deps = \[([^\]]*)\]", gn.read_text()):
        for part in re.findall(r'"([a-z_0-9]+):', block):
            assert part in deps, f"{gn}: external dependency {part} is not in bundle.json"
print("gn: bundle.json matches the GN files")
PY

# bundle.json's rom and ram against what the builds give: rom the stripped
# sizes of what the device build installs (the library and the pack), ram
# what footprint measures (the resident pages of the library and the pack
# with every example chain built and run, and the chains' heap). Each is
# stated at least as large, and at most half again as large.
mkdir -p "$tree/footprint/odm/etc/audio"
cp examples/audiohal_alg_store.xml "$tree/footprint/odm/etc/audio/"
footprint=$(HILOG_LEVEL=E LD_LIBRARY_PATH="$host" "$host/footprint" "$tree/footprint" "$host")
echo "gn: $footprint"
python3 - "$device" "$footprint" <<'PY'
import json, os, re, subprocess, sys, tempfile
device, footprint = sys.argv[1], sys.argv[2]
component = json.load(open("bundle.json"))["component"]
installed = [e["file"] for e in json.load(open(os.path.join(device, "install_manifest.json")))]
rom = 0
with tempfile.TemporaryDirectory() as tmp:
    for name in installed:
        stripped = os.path.join(tmp, name)
        subprocess.run(["strip", "--strip-all", "-o", stripped, os.path.join(device, name)],
                       check=True)
        rom += os.path.getsize(stripped)
measured = {"rom": (rom + 1023) // 1024,
            "ram": int(re.search(r"total (\d+) KiB", footprint).group(1))}
problems = []
for key, kib in measured.items():
    stated = re.fullmatch(r"(\d+)KB", component[key])
    if not stated:
        problems.append("component.%s is %r, not <n>KB" % (key, component[key]))
    elif not kib <= int(stated.group(1)) <= kib * 3 // 2:
        problems.append("component.%s is %s, measured %d KB: state between %d KB and %d KB"
                        % (key, component[key], kib, kib, kib * 3 // 2))
if problems:
    sys.exit("gn: bundle.json: " + "; ".join(problems))
print("gn: bundle.json's rom %s (stripped, measured %d KB) and ram %s (measured %d KB) hold"
      % (component["rom"], measured["rom"], component["ram"], measured["ram"]))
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
echo "gn: built the component and its tests, ran hal_demo and the tests, checked the part names, the install manifest, the exported sets and the hardening"
