#!/usr/bin/env python3
"""The resource files of one test in a test resource file (ohos_test.xml).

    test_resources.py CONFIG TARGET

CONFIG holds, per test target, the files the test runner pushes to the
device before it runs the test:

    <configuration ver="2.0">
      <target name="chain_lint_test">
        <preparer>
          <option name="push" value="../examples/store.xml -> /data/test/x" src="res"/>
        </preparer>
      </target>
    </configuration>

A push's source is relative to CONFIG's folder; a file lands in the device
folder under its own name, a folder's files under the folder's name. Prints
the pushes of TARGET as a GN list of [source, device path] pairs, one per
file, the sources relative to CONFIG's folder; fails on a source that is
missing, a device path that is not absolute, or a target the file does not
name.
"""
import os
import sys
import xml.etree.ElementTree as ET


def files_of(base, source):
    path = os.path.join(base, source)
    if os.path.isfile(path):
        return [(source, os.path.basename(os.path.normpath(source)))]
    if not os.path.isdir(path):
        sys.exit("%s: the pushed file %s does not exist" % (base, source))
    name = os.path.basename(os.path.normpath(source))
    found = []
    for folder, _, files in os.walk(path):
        for f in sorted(files):
            rel = os.path.relpath(os.path.join(folder, f), path)
            found.append((os.path.join(source, rel), os.path.join(name, rel)))
    return sorted(found)


def pushes(config, target):
    base = os.path.dirname(config)
    for node in ET.parse(config).getroot().iter("target"):
        if node.get("name") != target:
            continue
        out = []
        for option in node.iter("option"):
            if option.get("name") != "push":
                continue
            source, _, dest = (s.strip() for s in option.get("value", "").partition("->"))
            if not source or not dest.startswith("/"):
                sys.exit("%s: %s: a push is not 'source -> /device/folder': %r"
                         % (config, target, option.get("value")))
            for src, rel in files_of(base, source):
                out.append((src, os.path.join(dest, rel)))
        return out
    sys.exit("%s: no target %s" % (config, target))


def main():
    config, target = sys.argv[1:3]
    pairs = pushes(config, target)
    print("[" + ", ".join('[ "%s", "%s" ]' % p for p in pairs) + "]")


if __name__ == "__main__":
    main()
