#!/usr/bin/env python3
"""Checks Windows executables of the updater, as a player's system would see
them: the GUI subsystem in the PE header (the console subsystem for the
console companion NAME.com) and the imported DLLs (read with
objdump -p: only DLLs that every Windows has, so nothing has to be shipped
beside the executable), no path of the build machine among its strings (a
library reading a file there on Windows reads it below the root of the
current drive), and in the resources the icon, the manifest (UTF-8
active code page, long paths, per-monitor DPI awareness, asInvoker) and the
version block (the product version, Russian description and product name,
the copyright).

    check_executable.py OBJDUMP VERSION EXE... [--imports-only EXE...]

Executables after --imports-only (tools that are no player's program) are
checked for their imports alone.

Prints one line per finding and exits 1 when any check fails."""

import os
import pathlib
import re
import struct
import subprocess
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# DLLs of Windows itself (present on every Windows 10 and 11). A MinGW, Qt,
# zlib or OpenSSL DLL is not among them: a player's PC does not have it.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll", "d3d9.dll", "d3d11.dll",
    "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
    "msvcrt.dll", "netapi32.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll",
    "shcore.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll",
    "winmm.dll", "ws2_32.dll", "wtsapi32.dll", "authz.dll", "mpr.dll", "rpcrt4.dll",
    "comctl32.dll", "ntdll.dll",
    # API sets: names that the loader of Windows 8 and later maps to its own
    # DLLs (WaitOnAddress for the C++ runtime; WinRT strings for Qt's look
    # at the system's colour scheme).
    "api-ms-win-core-synch-l1-2-0.dll", "api-ms-win-core-winrt-l1-1-0.dll",
    "api-ms-win-core-winrt-string-l1-1-0.dll",
}


def headers(objdump, exe):
    """(subsystem number, its name), [imported DLL names] from objdump -p."""
    out = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^Subsystem\s+([0-9a-fA-F]+)\s+\((.*)\)", out, re.M)
    subsystem = (int(m.group(1), 16), m.group(2)) if m else (None, "no Subsystem line")
    return subsystem, re.findall(r"^\s*DLL Name:\s*(\S+)", out, re.M)


def version_strings(block):
    """The StringFileInfo values of a VS_VERSIONINFO resource, {key: value}."""
    strings = {}

    def walk(at, end, depth):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            if length == 0:
                break
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if kind == 1 and depth == 3:  # a String: its value is UTF-16 text
                text = block[value_at:value_at + 2 * value_length].decode("utf-16-le")
                strings[key] = text.rstrip("\0")
                children = value_at + 2 * value_length
            else:
                children = value_at + value_length
            walk((children + 3) & ~3, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(0, len(block), 0)
    return strings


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


def foreign_imports(imports):
    return [f"imports {dll}, which Windows does not have" for dll in imports
            if dll.lower() not in SYSTEM_DLLS]


# A folder of a POSIX system, as the start of an absolute path.
POSIX_ROOT = re.compile(
    r"(?<![\w.~:/\\%$-])/(?:usr|etc|home|root|tmp|opt|var|srv|mnt|media|work|build|nix|run|lib|lib64|bin|sbin)"
    r"(?:/|$)")


def embedded_strings(data):
    """The printable ASCII and UTF-16 LE texts of at least 4 characters."""
    for m in re.finditer(rb"[\x20-\x7e]{4,}", data):
        yield m.group().decode("ascii")
    for m in re.finditer(rb"(?:[\x20-\x7e]\x00){4,}", data):
        yield m.group().decode("utf-16-le")


def build_machine_paths(exe):
    """Absolute POSIX paths and folders of this build machine among the
    executable's strings: on Windows such a path is one below the root of
    the drive the program runs from, where any user may create folders, so a
    library that reads a file there reads a file anyone can plant."""
    here = pathlib.Path(__file__).resolve()
    folders = {str(pathlib.Path.home()), str(here.parents[2]), str(pathlib.Path(exe).resolve().parent),
               os.environ.get("VELMORA_MINGW_DEPS_CACHE", str(pathlib.Path.home() / ".cache/velmora-mingw-deps"))}
    found = set()
    for text in embedded_strings(open(exe, "rb").read()):
        if POSIX_ROOT.search(text) or any(f in text for f in folders if len(f) > 1):
            found.add(text)
    return [f"names a path of the build machine: {text!r}" for text in sorted(found)]


def check_imports(objdump, exe):
    _, imports = headers(objdump, exe)
    print(f"{exe}: imports {', '.join(sorted(imports))}")
    failures = foreign_imports(imports)
    for f in failures:
        print(f"{exe}: {f}")
    return not failures


def check(objdump, version, exe):
    (code, text), imports = headers(objdump, exe)
    print(f"{exe}: subsystem {code} ({text}); imports {', '.join(sorted(imports))}")
    failures = foreign_imports(imports)
    # The console companion (NAME.com) is a console program; the rest are GUI.
    if exe.lower().endswith(".com"):
        if code != 3:
            failures.append("not the Windows console subsystem")
    elif code != 2:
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
            ("per-monitor DPI awareness (v2)", r"<dpiAwareness[^>]*>\s*PerMonitorV2\b"),
            ("DPI awareness for older Windows", r"<dpiAware[^>]*>\s*true/pm\s*</dpiAware>"),
        ]:
            if not re.search(pattern, manifest):
                failures.append(f"the manifest lacks {what}")
    blocks = [d for per_name in res.get(RT_VERSION, {}).values() for d in per_name]
    if len(blocks) != 1:
        failures.append("not exactly one version block")
    else:
        strings = version_strings(blocks[0])
        print(f"{exe}: version block {strings}")
        cyrillic = re.compile("[\u0400-\u04ff]")
        if strings.get("ProductVersion") != version or strings.get("FileVersion") != version:
            failures.append(f"the version block does not name version {version}")
        for key in ("FileDescription", "ProductName"):
            if not cyrillic.search(strings.get(key, "")):
                failures.append(f"the version block's {key} is not Russian")
        if "Velmora" not in strings.get("LegalCopyright", ""):
            failures.append("the version block names no copyright of the translation team")
    failures += build_machine_paths(exe)
    for f in failures:
        print(f"{exe}: {f}")
    return not failures


def main():
    objdump, version, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    split = rest.index("--imports-only") if "--imports-only" in rest else len(rest)
    ok = all([check(objdump, version, exe) for exe in rest[:split]]
             + [check_imports(objdump, exe) for exe in rest[split + 1:]])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
