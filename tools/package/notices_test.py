#!/usr/bin/env python3
"""tools/package/notices.py on a link map in GNU ld's format (the libraries
of the Windows executable, the program's own archives, one archive loaded but
never taken from), a versions file and small copyright and licence files: the
notices name every library linked and every licence named once, any linked
file without a notice or notice without a file refuses, the same inputs give
the same bytes; and, where the MinGW-w64 compiler is installed, on the map of
a real static link."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
NOTICES = HERE / "notices.py"
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree
import notices  # noqa: E402

QT = "/home/builder/.cache/velmora-mingw-deps/qt-0123456789abcdef"
BASE = "/home/builder/.cache/velmora-mingw-deps/base-fedcba9876543210"
GCC = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
SYSROOT = GCC + "/../../../../x86_64-w64-mingw32/lib"

# The shape of what x86_64-w64-mingw32-g++-posix -Wl,-Map writes for the
# updater: the program's objects and archives by paths relative to the build
# folder the link runs in, the rest absolute.
MAP = """\
Archive member included to satisfy reference by file (symbol)

src/updater/libupdater_core.a(update_job.cpp.obj)
                              CMakeFiles/velmora-updater.dir/src/updater/main.cpp.obj (_ZN7velmora9UpdateJob3runEv)
{build}/src/platform/libvelmora_platform.a(paths_win.cpp.obj)
                              src/updater/libupdater_core.a(update_job.cpp.obj) (_ZN7velmora8platform8homePathEv)
{base}/lib/libcurl.a(easy.c.obj)
                              src/updater/libupdater_core.a(update_job.cpp.obj) (curl_easy_init)
{base}/lib/libssl.a(libssl-lib-ssl_lib.obj)
                              {base}/lib/libcurl.a(easy.c.obj) (SSL_CTX_new)
{base}/lib/libcrypto.a(libcrypto-lib-sha256.obj)
                              {base}/lib/libssl.a(libssl-lib-ssl_lib.obj) (SHA256_Init)
{base}/lib/libzip.a(zip_open.c.obj)
                              src/updater/libupdater_core.a(update_job.cpp.obj) (zip_open)
/usr/x86_64-w64-mingw32/lib/libz.a(adler32.o)
                              {base}/lib/libzip.a(zip_open.c.obj) (adler32)
{qt}/lib/libQt6Widgets.a(qmessagebox.cpp.obj)
                              CMakeFiles/velmora-updater.dir/src/updater/main.cpp.obj (_ZN11QMessageBoxC1EP7QWidget)
{qt}/lib/libQt6BundledHarfbuzz.a(hb-blob.cc.obj)
                              {qt}/lib/libQt6Gui.a(qfontengine.cpp.obj) (hb_blob_create)
{qt}/lib/libQt6Gui.a(qfontengine.cpp.obj)
                              {qt}/lib/libQt6Widgets.a(qmessagebox.cpp.obj) (_ZN11QFontEngineD2Ev)
{qt}/plugins/platforms/libqwindows.a(qwindowsintegration.cpp.obj)
                              {qt}/plugins/platforms/objects-Release/QWindowsIntegrationPlugin_init/QWindowsIntegrationPlugin_init.cpp.obj (qt_static_plugin_QWindowsIntegrationPlugin)
{gcc}/libstdc++.a(string-inst.o)
                              CMakeFiles/velmora-updater.dir/src/updater/main.cpp.obj (_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE9_M_createERyy)
{gcc}/libgcc.a(_chkstk_ms.o)  {gcc}/libstdc++.a(string-inst.o) (___chkstk_ms)
{sysroot}/libmingw32.a(lib64_libmingw32_a-crtexewin.o)
                              {sysroot}/crt2.o (WinMain)
{sysroot}/libkernel32.a(libkernel32s01566.o)
                              {sysroot}/crt2.o (__imp_GetStartupInfoW)
/usr/x86_64-w64-mingw32/lib/libwinpthread.a(libwinpthread_la-thread.o)
                              (--whole-archive)

Allocating common symbols
Common symbol       size              file

OPENSSL_ia32cap_P   0x10              {base}/lib/libcrypto.a(libcrypto-lib-x86_64cpuid.obj)

Discarded input sections

 .drectve       0x0000000000000000       0x24 {base}/lib/libcrypto.a(libcrypto-lib-x86_64cpuid.obj)

Memory Configuration

Name             Origin             Length             Attributes
*default*        0x0000000000000000 0xffffffffffffffff

Linker script and memory map

LOAD {sysroot}/crt2.o
LOAD {gcc}/crtbegin.o
LOAD CMakeFiles/velmora-updater.dir/src/updater/main.cpp.obj
LOAD CMakeFiles/velmora-updater.dir/velmora-updater_plugin_import.cpp.obj
LOAD {qt}/plugins/platforms/objects-Release/QWindowsIntegrationPlugin_init/QWindowsIntegrationPlugin_init.cpp.obj
LOAD {qt}/lib/objects-Release/Widgets_resources_1/.rcc/qrc_qstyle.cpp.obj
LOAD src/updater/libupdater_core.a
LOAD {build}/src/platform/libvelmora_platform.a
LOAD {qt}/plugins/platforms/libqwindows.a
LOAD {qt}/lib/libQt6Widgets.a
LOAD {qt}/lib/libQt6Gui.a
LOAD {qt}/lib/libQt6BundledHarfbuzz.a
LOAD {base}/lib/libcurl.a
LOAD {base}/lib/libssl.a
LOAD {base}/lib/libcrypto.a
LOAD {base}/lib/libzip.a
LOAD /usr/x86_64-w64-mingw32/lib/libz.a
LOAD /opt/unused/lib/libnever-taken.a
LOAD /usr/x86_64-w64-mingw32/lib/libwinpthread.a
LOAD {gcc}/libstdc++.a
LOAD {sysroot}/libmingw32.a
LOAD {gcc}/libgcc.a
LOAD {sysroot}/libkernel32.a
LOAD {gcc}/crtend.o
                0x0000000140000000                __ImageBase = 0x140000000

.text           0x0000000140001000   0x289400
 *(.text)
 .text          0x0000000140001000      0x510 {sysroot}/crt2.o
                0x00000001400014b0                WinMainCRTStartup
OUTPUT(velmora-updater.exe pei-x86-64)
LOAD dll stuff
"""

# name: (version, copyright text). The texts name their licences as Debian's
# copyright files do: by path (with the sentence's full stop, or quoted), by
# the symbolic link GPL, and by License: fields.
COMPONENTS = {
    "openssl": ("3.0.20-1~deb12u2", "Files: *\nLicense: Apache-2.0\n On Debian systems, see\n"
                " `/usr/share/common-licenses/Apache-2.0'\n"),
    "curl": ("7.88.1-10+deb12u15", "Files: *\nCopyright: Daniel Stenberg\nLicense: curl\n"),
    "libzip": ("1.7.3-1", "libzip\n\nand is licensed under the GPL version 3, see\n"
               "\"/usr/share/common-licenses/GPL-3\".\n"),
    "qt6-base": ("6.4.2+dfsg-10", "Files: *\nCopyright: 2016-2022 The Qt Company Ltd.\nLicense: LGPL-3 or GPL-2\n"),
    "libz-mingw-w64-dev": ("1.2.13+dfsg-1", "Files: *\nCopyright: 1995-2022 Jean-loup Gailly and Mark Adler\n"
                           "License: Zlib\n\nFiles: contrib/ada/*\nLicense: GPL-2+-with-exception\n"
                           " On Debian systems, the complete text of the GNU General Public\n"
                           " License version 2 can be found in /usr/share/common-licenses/GPL-2.\n"),
    "mingw-w64-x86-64-dev": ("10.0.0-3", "Files: mingw-w64-libraries/winpthreads/*\nLicense: LGPL-2.1+\n"),
    "gcc-mingw-w64-base": ("12.2.0-14+deb12u1+25.2+b1", "GCC is Copyright (C) Free Software Foundation.\n"
                           "Public License is in `/usr/share/common-licenses/GPL', version 3.\n"
                           "The manuals are under the GFDL, see /usr/share/common-licenses/GFDL-1.2.\n"),
    "nlohmann-json3-dev": ("3.11.2-2", "Files: *\nCopyright: 2013-2022 Niels Lohmann\nLicense: Expat\n"),
    "libcli11-dev": ("2.1.2+ds-1", "Files: *\nCopyright: 2017-2021 University of Cincinnati\n"
                     "License: BSD-3-clause\n"),
    # Listed, nothing of it in the map: a section only when named by --extra.
    "libpng1.6": ("1.6.39-2", "Files: *\nCopyright: Glenn Randers-Pehrson\nLicense: Libpng\n"),
    "libbz2-1.0": ("1.0.8-5", "Files: *\nLicense: BSD-variant\n"),
}
EXTRA = "libpng1.6\t1.6.39-2\tИзображения в ресурсах / Images in the resources"
LICENCES = ["Apache-2.0", "GFDL-1.2", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "MPL-2.0"]
NAMED_LICENCES = ["Apache-2.0", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3"]  # their texts in full
# Documentation licences: a section that names them, with the address of their text.
DOCUMENTATION_LICENCES = {"GFDL-1.2": "https://www.gnu.org/licenses/old-licenses/fdl-1.2.html"}


def licence_text(name):
    return f"<<{name}>> the full text of {name}\n\n  Preamble, sections, end.\n"


def make_inputs(root, *, drop_versions=(), missing_copyright=(), drop_licences=(), extra_members=()):
    """The versions file, the map, the build folder and the common-licenses
    folder of a link, below root."""
    build = root / "build"
    build.mkdir(parents=True)
    copyrights = root / "copyrights"
    copyrights.mkdir()
    lines = []
    for name, (version, text) in COMPONENTS.items():
        path = copyrights / name / "debian" / "copyright"
        if name not in missing_copyright:
            path.parent.mkdir(parents=True)
            path.write_text(text, encoding="utf-8")
        if name not in drop_versions:
            lines.append(f"{name}\t{version}\t{version}\t{path}\n")
    versions = root / "versions.tsv"
    versions.write_text("".join(lines), encoding="utf-8")
    licences = root / "common-licenses"
    licences.mkdir()
    for name in LICENCES:
        if name not in drop_licences:
            (licences / name).write_text(licence_text(name), encoding="utf-8")
    os.symlink("GPL-3", licences / "GPL")
    text = MAP.format(build=build, base=BASE, qt=QT, gcc=GCC, sysroot=SYSROOT)
    text = text.replace("\n\nAllocating common symbols", "".join("\n" + m for m in extra_members)
                        + "\n\nAllocating common symbols")
    link_map = root / "velmora-updater.exe.map"
    link_map.write_text(text, encoding="utf-8")
    return versions, link_map, build, licences


def run_notices(versions, link_map, out, licences, project=None, *extra):
    command = [sys.executable, str(NOTICES), "--versions", str(versions), "--map", str(link_map),
               "--out", str(out), "--common-licenses", str(licences), *extra]
    if project:
        command += ["--project-archives-under", str(project)]
    return subprocess.run(command, capture_output=True, text=True, timeout=60)


def section(text, name):
    """The section of one component: from its title to the next rule."""
    rule = "=" * 78
    start = text.index(f"{rule}\n{name} ")
    end = text.find(f"\n{rule}\n", text.index("\n", start + len(rule) + 1) + len(rule) + 2)
    return text[start:end]


class NoticesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="velmora-notices-"))
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_notices_name_every_linked_library_and_each_licence_once(self):
        versions, link_map, build, licences = make_inputs(self.tmp / "a")
        out = self.tmp / "THIRD-PARTY-NOTICES.txt"
        run = run_notices(versions, link_map, out, licences, build, "--extra", EXTRA)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        data = out.read_bytes()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "every line ends with CR LF")
        text = data.decode("utf-8")[1:].replace("\r\n", "\n")

        # Russian first, then English; the program's licence and Qt's relinking.
        ru, en = text.index("Сторонние компоненты"), text.index("Third-party components")
        self.assertLess(ru, en)
        both = ["velmora-updater.exe", "Velmora", "MIT", "LICENSE", "LGPL", "scripts/package-windows.sh",
                "scripts/mingw-deps.sh", "VELMORA_MINGW_PREFIXES", "6.4.2+dfsg-10"]
        for half, phrases in [(text[ru:en], both + ["архив исходного кода той же версии на странице\nвыпуска"]),
                              (text[en:], both + ["the source archive of the same version,\non the project's "
                                                  "release page"])]:
            for phrase in phrases:
                self.assertIn(phrase, half)

        linked = {
            "openssl": ["libcrypto.a", "libssl.a"],
            "curl": ["libcurl.a"],
            "libzip": ["libzip.a"],
            "qt6-base": ["libQt6Widgets.a", "libQt6Gui.a", "libQt6BundledHarfbuzz.a", "libqwindows.a",
                         "QWindowsIntegrationPlugin_init.cpp.obj", "qrc_qstyle.cpp.obj"],
            "libz-mingw-w64-dev": ["libz.a"],
            "mingw-w64-x86-64-dev": ["crt2.o", "libmingw32.a", "libkernel32.a", "libwinpthread.a"],
            "gcc-mingw-w64-base": ["crtbegin.o", "crtend.o", "libgcc.a", "libstdc++.a"],
            "nlohmann-json3-dev": ["header-only"],
            "libcli11-dev": ["header-only"],
            "libpng1.6": ["Images in the resources"],
        }
        for name, files in linked.items():
            version, copyright = COMPONENTS[name]
            own = section(text, name)
            self.assertTrue(own.startswith(f"{'=' * 78}\n{name} {version}\n"), own[:200])
            self.assertIn(copyright.rstrip("\n"), own, f"{name}: the copyright file verbatim")
            for file in files:
                self.assertIn(file, own, f"{name}: {file}")
        for absent in ["libbz2-1.0", "libnever-taken.a", "libupdater_core.a", "libvelmora_platform.a",
                       "main.cpp.obj", "MPL-2.0"]:
            self.assertNotIn(absent, text)

        # Once each, in the order of their names; GPL (a link) under its target's name.
        for licence in NAMED_LICENCES:
            self.assertEqual(text.count(f"<<{licence}>>"), 1, licence)
        titles = [line.split(": ", 1)[1] for line in text.split("\n") if line.startswith("Лицензия / Licence: ")]
        self.assertEqual(titles, sorted(NAMED_LICENCES + list(DOCUMENTATION_LICENCES)))
        for licence, address in DOCUMENTATION_LICENCES.items():
            self.assertNotIn(f"<<{licence}>>", text, "a documentation licence is not given in full")
            own = text[text.index(f"Лицензия / Licence: {licence}\n"):]
            self.assertIn("Её называют / Referred to by: gcc-mingw-w64-base\n", own[:200])
            self.assertIn(f"\n{address}\n", own[:600])
        self.assertIn("Её называют / Referred to by: gcc-mingw-w64-base, libzip, qt6-base\n", text)
        self.assertIn("Её называют / Referred to by: libz-mingw-w64-dev, qt6-base\n", text)  # GPL-2

    def test_without_a_notice_nothing_is_written(self):
        # (what is wrong, how the inputs are made, is the build folder given, the lines that name it)
        cases = [
            ("an archive no library claims", dict(extra_members=["/opt/vendor/lib/libmystery.a(mystery.o)",
                                                                 " " * 30 + "main.cpp.obj (mystery)"]), True,
             ["linked but no notice: /opt/vendor/lib/libmystery.a (no library claims this archive)"]),
            ("another project built in the build folder", dict(extra_members=[
                "googletest/lib/libgtest.a(gtest-all.cc.obj)"]), True,
             ["linked but no notice: googletest/lib/libgtest.a"]),
            ("the program's own files, the build folder not given", {}, False,
             ["linked but no notice: src/updater/libupdater_core.a (no library claims this archive)",
              "linked but no notice: CMakeFiles/velmora-updater.dir/src/updater/main.cpp.obj "
              "(no library claims this object file)"]),
            ("a copyright file missing", dict(missing_copyright=["openssl"]), True,
             ["openssl: its copyright file ", "/copyrights/openssl/debian/copyright is missing"]),
            ("a header-only library's copyright file missing", dict(missing_copyright=["libcli11-dev"]), True,
             ["libcli11-dev: its copyright file "]),
            ("a linked library not in the versions file", dict(drop_versions=["curl"]), True,
             ["curl is linked (libcurl.a) but not listed in the versions file"]),
            ("a header-only library not in the versions file", dict(drop_versions=["nlohmann-json3-dev"]), True,
             ["nlohmann-json3-dev (header-only, compiled in) is not listed"]),
            ("a licence text missing", dict(drop_licences=["Apache-2.0"]), True,
             ["openssl: its copyright file names the licence Apache-2.0, but ", "/Apache-2.0 is missing"]),
            ("Qt's LGPL missing, named by Qt's copyright file", dict(drop_licences=["LGPL-3"]), True,
             ["qt6-base: its copyright file names the licence LGPL-3"]),
            ("an extra library of another version than listed", dict(extra=["libpng1.6\t1.6.40-1\timages"]), True,
             ["--extra libpng1.6 1.6.40-1: the versions file lists libpng1.6 1.6.39-2"]),
            ("an extra library without a copyright file", dict(extra=["libpng1.6\t1.6.39-2\timages"],
                                                                missing_copyright=["libpng1.6"]), True,
             ["libpng1.6: its copyright file "]),
        ]
        for number, (what, inputs, with_build, lines) in enumerate(cases):
            with self.subTest(what):
                extra = [arg for e in inputs.pop("extra", []) for arg in ("--extra", e)]
                versions, link_map, build, licences = make_inputs(self.tmp / str(number), **inputs)
                out = self.tmp / str(number) / "THIRD-PARTY-NOTICES.txt"
                run = run_notices(versions, link_map, out, licences, build if with_build else None, *extra)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                for line in lines:
                    self.assertIn(line, run.stderr)
                self.assertIn("not written", run.stderr)
                self.assertFalse(out.exists())
                self.assertEqual(sorted(p.name for p in out.parent.glob("THIRD-PARTY-NOTICES*")), [])

    def test_the_same_inputs_give_the_same_bytes(self):
        # Twice from one set of inputs, once from a copy in another folder:
        # no path of the build machine, time or order of the file system.
        outputs = []
        for root, runs in [(self.tmp / "first", 2), (self.tmp / "elsewhere" / "second", 1)]:
            versions, link_map, build, licences = make_inputs(root)
            for n in range(runs):
                out = root / f"notices-{n}.txt"
                run = run_notices(versions, link_map, out, licences, build)
                self.assertEqual(run.returncode, 0, run.stderr)
                outputs.append(out.read_bytes())
        self.assertGreater(len(outputs[0]), 1000)
        self.assertEqual(outputs[1], outputs[0])
        self.assertEqual(outputs[2], outputs[0])

    def test_each_linked_file_belongs_to_its_library(self):
        build = "/work/build/mingw"
        cases = [
            ("/usr/x86_64-w64-mingw32/lib/libz.a", "libz-mingw-w64-dev"),
            (f"{BASE}/lib/libcrypto.a", "openssl"),
            (f"{BASE}/lib/libssl.a", "openssl"),
            (f"{BASE}/lib/libcurl.a", "curl"),
            (f"{BASE}/lib/libzip.a", "libzip"),
            (f"{QT}/lib/libQt6Core.a", "qt6-base"),
            (f"{QT}/lib/libQt6BundledLibpng.a", "qt6-base"),
            (f"{QT}/lib/libQt6EntryPoint.a", "qt6-base"),
            (f"{QT}/plugins/imageformats/libqico.a", "qt6-base"),
            (f"{QT}/plugins/imageformats/objects-Release/QICOPlugin_init/QICOPlugin_init.cpp.obj", "qt6-base"),
            (f"{QT}/lib/objects-Release/Gui_resources_2/.rcc/qrc_gui_shaders.cpp.obj", "qt6-base"),
            (f"{GCC}/libstdc++.a", "gcc-mingw-w64-base"),
            (f"{GCC}/libgcc_eh.a", "gcc-mingw-w64-base"),
            (f"{GCC}/libssp.a", "gcc-mingw-w64-base"),
            (f"{GCC}/crtbegin.o", "gcc-mingw-w64-base"),
            ("/usr/x86_64-w64-mingw32/lib/crtbegin.o", "mingw-w64-x86-64-dev"),
            (f"{SYSROOT}/crt2.o", "mingw-w64-x86-64-dev"),
            (f"{SYSROOT}/libmoldname.a", "mingw-w64-x86-64-dev"),
            (f"{SYSROOT}/libuser32.a", "mingw-w64-x86-64-dev"),
            ("/usr/x86_64-w64-mingw32/lib/libwinpthread.a", "mingw-w64-x86-64-dev"),
            ("src/updater/libupdater_core.a", notices.PROJECT),
            (f"{build}/CMakeFiles/velmora-updater.dir/src/updater/main.cpp.obj", notices.PROJECT),
            (f"{build}/velmora-updater_autogen/mocs_compilation.cpp.obj", notices.PROJECT),
            (f"{build}/googletest/lib/libgtest.a", None),
            (f"{build}/_deps/fmt-build/libfmt.a", None),
            (f"{QT}/lib/libpng16.a", None),  # beside Qt, but not of its install
            (f"{QT}/plugins/imageformats/objects-Release", None),
            ("/usr/x86_64-w64-mingw32/lib/ldscripts/libx.a", None),
            ("/usr/lib/x86_64-linux-gnu/libz2.a", None),
            ("../elsewhere/libvendor.a", None),  # named from the build folder, outside it
        ]
        paths = [notices.normalized(p, build) for p, _ in cases]
        prefixes = notices.qt_prefixes(paths)
        self.assertEqual(prefixes, {QT})
        for (shown, expected), path in zip(cases, paths):
            with self.subTest(shown):
                self.assertEqual(notices.component_of(path, build, prefixes), expected)

    def test_the_map_of_a_real_static_link(self):
        compiler = shutil.which("x86_64-w64-mingw32-g++-posix")
        zlib = pathlib.Path("/usr/x86_64-w64-mingw32/lib/libz.a")
        if not compiler or not zlib.exists():
            self.skipTest("no MinGW-w64 compiler with zlib (g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev)")
        versions, _, build, licences = make_inputs(self.tmp)
        (build / "hello.cpp").write_text(
            "#include <zlib.h>\n#include <cstdio>\n"
            "int main() { std::printf(\"%lu\\n\", crc32(0L, Z_NULL, 0)); }\n")
        for step in (["-c", "hello.cpp", "-o", "hello.o"],
                     ["-static", "hello.o", str(zlib), "-Wl,-Map=hello.map", "-o", "hello.exe"]):
            compiled = subprocess.run([compiler, *step], cwd=build, capture_output=True, text=True, timeout=120)
            self.assertEqual(compiled.returncode, 0, compiled.stderr)
        link_map = build / "hello.map"

        out = self.tmp / "notices.txt"
        run = run_notices(versions, link_map, out, licences, build)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        text = out.read_bytes().decode("utf-8-sig").replace("\r\n", "\n")
        for name, files in [("libz-mingw-w64-dev", ["libz.a"]),
                            ("mingw-w64-x86-64-dev", ["crt2.o", "libmingw32.a", "libmingwex.a", "libkernel32.a"]),
                            ("gcc-mingw-w64-base", ["libgcc.a"])]:
            own = section(text, name)
            for file in files:
                self.assertIn(file, own, f"{name}: {file}")
        for name in ["openssl", "curl", "libzip", "qt6-base"]:
            self.assertNotIn(f"\n{name} {COMPONENTS[name][0]}\n", text)
        self.assertNotIn("GNU Lesser General Public License version 3\n(LGPL-3). The complete", text)

        # The compiler's object, in the build folder: the program's own, or no one's.
        run = run_notices(versions, link_map, out, licences)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("linked but no notice: hello.o (no library claims this object file)", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
