#!/usr/bin/env python3
"""Checks Windows executables of the updater, as a user's system would see
them: the GUI subsystem in the PE header (read with objdump -p), and in the
resources the icon and the manifest (UTF-8 active code page, long paths,
asInvoker).

    check_executable.py OBJDUMP EXE...

Prints one line per finding and exits 1 when any check fails."""

import re
import struct
import subprocess
import sys

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


def subsystem(objdump, exe):
    out = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^Subsystem\s+([0-9a-fA-F]+)\s+\((.*)\)", out, re.M)
    return (int(m.group(1), 16), m.group(2)) if m else (None, "no Subsystem line")


def resources(exe):
    """{type: {name: [data bytes per language]}} of the resource section."""
    data = open(exe, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if not rsrc_rva:
        return {}
    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise ValueError("RVA outside every section")

    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield name & 0x7FFFFFFF, target

    out = {}
    for rtype, t in entries(0):
        for name, n in entries(t & 0x7FFFFFFF):
            for _lang, leaf in entries(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + (leaf & 0x7FFFFFFF))
                out.setdefault(rtype, {}).setdefault(name, []).append(data[offset(rva):offset(rva) + size])
    return out


def check(objdump, exe):
    failures = []
    code, text = subsystem(objdump, exe)
    print(f"{exe}: subsystem {code} ({text})")
    if code != 2:
        failures.append("not the Windows GUI subsystem")
    res = resources(exe)
    if not res.get(RT_GROUP_ICON) or not res.get(RT_ICON):
        failures.append("no icon")
    manifests = [d for per_name in res.get(RT_MANIFEST, {}).values() for d in per_name]
    if len(manifests) != 1 or 1 not in res.get(RT_MANIFEST, {}):
        failures.append("not exactly one manifest with id 1")
    else:
        manifest = manifests[0].decode("utf-8")
        for what, pattern in [
            ("UTF-8 active code page", r"<activeCodePage[^>]*>\s*UTF-8\s*</activeCodePage>"),
            ("long paths", r"<longPathAware[^>]*>\s*true\s*</longPathAware>"),
            ("asInvoker", r"requestedExecutionLevel\s+level=\"asInvoker\""),
        ]:
            if not re.search(pattern, manifest):
                failures.append(f"the manifest lacks {what}")
    for f in failures:
        print(f"{exe}: {f}")
    return not failures


def main():
    objdump, exes = sys.argv[1], sys.argv[2:]
    ok = all([check(objdump, exe) for exe in exes])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
