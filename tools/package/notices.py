#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for the Windows download: what the static
link of velmora-updater.exe took in, library by library, with the text of
each library's Debian copyright file and the full texts of the licences those
files name.

    notices.py --versions VERSIONS.tsv --map LINKER.map --out NOTICES.txt
               [--project-archives-under DIR] [--common-licenses DIR]
               [--extra 'NAME<TAB>VERSION<TAB>REASON' ...]

VERSIONS.tsv (scripts/mingw-deps.sh): one line per library, tab-separated:
name, version used, newest version listed, path of its debian/copyright.

LINKER.map: the GNU ld map of the link (-Wl,-Map=...). An archive counts as
linked when the link took a member of it ("Archive member included to
satisfy reference by file"; --whole-archive members are listed there too);
an object file named on a LOAD line is linked whole. Each is assigned to a
library by its name or folder (ARCHIVE_NAMES, the Qt install layout, GCC's
and the MinGW-w64 sysroot's library folders). Files below
--project-archives-under DIR are the program's own code (LICENSE); DIR is
also the folder the link ran in, against which the map's relative paths are
read.

Licences: each copyright file names its licences by path
(/usr/share/common-licenses/GPL-2) or by the short names of its License:
fields; their texts are taken from --common-licenses DIR (by default
/usr/share/common-licenses), once each, a symbolic link (GPL) under its
target's name. Qt's LGPL-3 and GPL-3 go in whenever Qt is linked.
The GNU Free Documentation Licences are the exception: they cover manuals
in the libraries' sources, none of which is part of the program, so they
are named with their address (DOCUMENTATION_LICENCES) rather than in full.

nlohmann-json3-dev and libcli11-dev are header-only: always listed. --extra
lists one more component that the map cannot show, with the reason; its
copyright file is the one VERSIONS.tsv names, else Debian's
/usr/share/doc/NAME/copyright.

The notices are UTF-8 with a byte-order mark and Windows line ends (players
open them in Notepad), and the same bytes for the same inputs. A linked file
that no library claims, a library without a copyright file, or a licence text
that a copyright file names but that is missing: one line each, exit 1, and
nothing is written."""

import argparse
import os
import posixpath
import re
import sys

COMMON_LICENSES = "/usr/share/common-licenses"
# Licences of documentation only: name -> (title, address of the text).
DOCUMENTATION_LICENCES = {
    "GFDL-1.2": ("GNU Free Documentation License 1.2", "https://www.gnu.org/licenses/old-licenses/fdl-1.2.html"),
    "GFDL-1.3": ("GNU Free Documentation License 1.3", "https://www.gnu.org/licenses/fdl-1.3.html"),
}
PROJECT = "(the program's own code)"

# Archives named after their library, wherever they lie.
ARCHIVE_NAMES = {
    "libcrypto.a": "openssl",
    "libssl.a": "openssl",
    "libcurl.a": "curl",
    "libzip.a": "libzip",
    "libz.a": "libz-mingw-w64-dev",
}
QT = "qt6-base"
QT_ARCHIVE = re.compile(r"libQt6\w*\.a")  # modules, EntryPoint, Bundled* (libpng, HarfBuzz, ...)
GCC = "gcc-mingw-w64-base"
GCC_DIR = re.compile(r"(?:.*/)?lib/gcc/x86_64-w64-mingw32/[^/]+")  # libgcc, libstdc++, crtbegin.o, ...
MINGW = "mingw-w64-x86-64-dev"
MINGW_DIR = re.compile(r"(?:.*/)?x86_64-w64-mingw32/lib")  # CRT, winpthreads, import libraries
# Folders of the build folder that hold other projects' builds, not the program's.
FOREIGN_BUILD_DIRS = ("_deps", "googletest")

HEADER_ONLY = ("nlohmann-json3-dev", "libcli11-dev")
HEADER_ONLY_REASON = ("Библиотека из одних заголовочных файлов: её код встроен в программу при компиляции.\n"
                      "A header-only library: its code is compiled into the program.")
# Qt is used under the LGPL-3, which is the GPL-3 with additional permissions: both texts go with it.
QT_LICENCES = ("LGPL-3", "GPL-3")

MEMBER_SECTION = "Archive member included to satisfy reference by file (symbol)"
MAP_SECTION = "Linker script and memory map"
MAP_HEADERS = {MEMBER_SECTION, MAP_SECTION, "Allocating common symbols", "Discarded input sections",
               "Memory Configuration"}
ARCHIVE_MEMBER = re.compile(r"(\S.*?)\(([^()]+)\)(?:\s|$)")
LD_PSEUDO_FILES = {"linker stubs", "dll stuff"}

LICENCE_PATH = re.compile(r"/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+_-]*)")
LICENSE_FIELD = re.compile(r"^License:[ \t]*(\S.*)$", re.M)

RULE = "=" * 78


class Refusal(Exception):
    """Problems that keep the notices from being complete, one line each."""

    def __init__(self, lines):
        super().__init__("\n".join(lines))
        self.lines = lines


# --- The link map ----------------------------------------------------------

def linked_files(map_text):
    """(archives, objects): the archives the link took members of and the
    object files it loaded, as the map names them."""
    archives, objects = set(), set()
    section = None
    seen_map = False
    for line in map_text.splitlines():
        if line in MAP_HEADERS:
            section = line
            seen_map = seen_map or line == MAP_SECTION
            continue
        if section == MEMBER_SECTION and line[:1].strip():
            # "archive(member)", then the file that needed it: on the same
            # line after padding when the name is short, else on the next.
            m = ARCHIVE_MEMBER.match(line)
            if m:
                archives.add(m.group(1))
        elif section == MAP_SECTION and line.startswith("LOAD "):
            path = line[len("LOAD "):].strip()
            if path not in LD_PSEUDO_FILES and not is_archive(path):
                objects.add(path)
    if not seen_map:
        raise Refusal([f"the map has no '{MAP_SECTION}' section: not a GNU ld map"])
    return archives, objects


def is_archive(path):
    return path.endswith((".a", ".lib"))


def normalized(path, link_dir):
    if link_dir and not posixpath.isabs(path):
        path = posixpath.join(link_dir, path)
    return posixpath.normpath(path)


def qt_prefixes(paths):
    """The install prefixes of the Qt modules among the linked archives
    (PREFIX/lib/libQt6Core.a)."""
    return {posixpath.dirname(posixpath.dirname(p)) for p in paths
            if QT_ARCHIVE.fullmatch(posixpath.basename(p)) and posixpath.basename(posixpath.dirname(p)) == "lib"}


def under(path, folder):
    return folder is not None and (path == folder or path.startswith(folder.rstrip("/") + "/"))


def in_qt_layout(path, prefixes):
    """Qt's static plugins (plugins/CATEGORY/libqNAME.a) and the object files
    Qt installs beside its libraries (lib/objects-CONFIG/..., plugins/CATEGORY/
    objects-CONFIG/...: resources, plugin initializers)."""
    for prefix in prefixes:
        if under(path, prefix):
            segments = posixpath.relpath(path, prefix).split("/")
            if segments[0] == "plugins" and len(segments) == 3 and re.fullmatch(r"libq\w*\.a", segments[2]):
                return True
            if segments[0] == "lib" and len(segments) > 2 and segments[1].startswith("objects-"):
                return True
            if segments[0] == "plugins" and len(segments) > 3 and segments[2].startswith("objects-"):
                return True
    return False


def component_of(path, project_dir, prefixes):
    """The library a linked file (normalized path) belongs to, PROJECT, or None."""
    name, folder = posixpath.basename(path), posixpath.dirname(path)
    if name in ARCHIVE_NAMES:
        return ARCHIVE_NAMES[name]
    if QT_ARCHIVE.fullmatch(name) or in_qt_layout(path, prefixes):
        return QT
    if under(path, project_dir) and not any(under(path, posixpath.join(project_dir, d))
                                            for d in FOREIGN_BUILD_DIRS):
        return PROJECT
    if GCC_DIR.fullmatch(folder):
        return GCC
    if MINGW_DIR.fullmatch(folder):
        return MINGW
    return None


def assign(map_text, project_dir):
    """{component: sorted file names linked from it}; refuses files no library claims."""
    archives, objects = linked_files(map_text)
    link_dir = posixpath.normpath(project_dir) if project_dir else None
    files = {p: normalized(p, link_dir) for p in archives | objects}
    prefixes = qt_prefixes(files.values())
    linked, unclaimed = {}, []
    for shown, path in sorted(files.items()):
        component = component_of(path, link_dir, prefixes)
        if component is None:
            unclaimed.append(f"linked but no notice: {shown} (no library claims this "
                             f"{'archive' if shown in archives else 'object file'})")
        else:
            linked.setdefault(component, set()).add(posixpath.basename(path))
    if unclaimed:
        raise Refusal(unclaimed)
    return {c: sorted(names) for c, names in linked.items()}


# --- Versions and copyright files ------------------------------------------

def read_versions(path):
    """[(name, version, copyright path)] in the file's order."""
    entries, problems, names = [], [], set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip():
                continue
            fields = line.split("\t")
            if len(fields) != 4 or not all(fields):
                problems.append(f"{path}:{number}: expected name, version, newest version and copyright file, "
                                f"tab-separated: {line!r}")
            elif fields[0] in names:
                problems.append(f"{path}:{number}: {fields[0]} is listed twice")
            else:
                names.add(fields[0])
                entries.append((fields[0], fields[1], fields[3]))
    if problems:
        raise Refusal(problems)
    return entries


def read_text(path):
    data = open(path, "rb").read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")  # the older copyright files' encoding
    return text.lstrip("\ufeff").replace("\r\n", "\n").replace("\r", "\n")


def licences_named(text, available):
    """The names of common-licenses files a copyright text refers to: by path,
    and by the short names of its License: fields ("GPL-2+ with Libtool
    exception", "LGPL-3 or GPL-2")."""
    by_path = {m.group(1).rstrip(".") for m in LICENCE_PATH.finditer(text)}
    by_field = set()
    lower = {name.lower(): name for name in available}
    for m in LICENSE_FIELD.finditer(text):
        for term in re.split(r"\s+(?:or|and)\s+|,|\|", m.group(1)):
            term = term.strip().split(" with ")[0].strip().rstrip("+")
            if term.lower() in lower:
                by_field.add(lower[term.lower()])
    return by_path, by_field


# --- The notices -----------------------------------------------------------

def intro(qt_version):
    ru = [
        "Сторонние компоненты программы velmora-updater.exe",
        "",
        "velmora-updater.exe — программа обновления русского перевода от команды",
        "переводчиков Velmora. Собственный код программы распространяется по",
        "лицензии MIT (файл LICENSE). В программу статически встроены",
        "(скомпонованы с ней) библиотеки, перечисленные ниже: для каждой указаны",
        "версия и дословный текст файла debian/copyright пакета Debian, из",
        "исходных текстов которого она собрана; в конце приведены полные тексты",
        "лицензий, на которые эти файлы ссылаются (лицензии одной лишь",
        "документации, которой в программе нет, названы со ссылкой на текст).",
    ]
    en = [
        "Third-party components of velmora-updater.exe",
        "",
        "velmora-updater.exe is the updater of the Russian translation made by the",
        "Velmora translation team. The program's own code is under the MIT licence",
        "(file LICENSE). The program is statically linked with the libraries",
        "listed below: each is given with its version and the verbatim text of the",
        "debian/copyright file of the Debian package whose source it was built",
        "from; the full texts of the licences those files refer to follow at the",
        "end (licences of documentation alone, none of which is in the program,",
        "are named with the address of their text).",
    ]
    if qt_version:
        ru += [
            "",
            "Qt используется на условиях GNU Lesser General Public License версии 3",
            "(LGPL-3). Полный исходный код программы и сценарии её сборки публикуются",
            "с каждым выпуском: это архив исходного кода той же версии на странице",
            "выпуска проекта. Сценарий scripts/package-windows.sh заново собирает",
            "исполняемый файл, поэтому программу можно скомпоновать с другой версией",
            "Qt: соберите Qt сценарием scripts/mingw-deps.sh или самостоятельно и",
            "передайте путь к его установке (префикс) в CMake в переменной",
            "VELMORA_MINGW_PREFIXES. Встроенный Qt собран из пакета исходных текстов",
            f"Debian qt6-base версии {qt_version} с изменением, которое вносит",
            "scripts/mingw-deps.sh.",
        ]
        en += [
            "",
            "Qt is used under the GNU Lesser General Public License version 3",
            "(LGPL-3). The complete source of the program and its build scripts are",
            "published with every release: the source archive of the same version,",
            "on the project's release page. scripts/package-windows.sh rebuilds the",
            "executable, so the program can be relinked with another version of Qt:",
            "build Qt with scripts/mingw-deps.sh or on your own, and pass its",
            "installation prefix to CMake in VELMORA_MINGW_PREFIXES. The Qt linked",
            f"here was built from Debian's qt6-base {qt_version} source package, with",
            "the change that scripts/mingw-deps.sh makes to it.",
        ]
    return ru + [""] + en


def wrapped(words, width=78):
    lines, line = [], ""
    for word in words:
        if line and len(line) + 2 + len(word) > width:
            lines.append(line + ",")
            line = "  " + word
        else:
            line = f"{line}, {word}" if line else "  " + word
    return lines + ([line] if line else [])


def build(versions, map_text, project_dir, extras, licences_dir):
    """The notices as text (LF line ends) and {component: linked file names}."""
    linked = assign(map_text, project_dir)
    listed = {name: (version, copyright) for name, version, copyright in versions}
    order = [name for name, _, _ in versions]
    problems = []

    # (name, version, copyright path, what: [lines])
    sections = {}
    for component, names in linked.items():
        if component == PROJECT:
            continue
        if component not in listed:
            problems.append(f"{component} is linked ({', '.join(names)}) but not listed in the versions file")
            continue
        version, copyright = listed[component]
        sections[component] = (version, copyright, ["Скомпоновано в программу / Linked into the program:"]
                               + wrapped(names))
    for name in HEADER_ONLY:
        if name not in listed:
            problems.append(f"{name} (header-only, compiled in) is not listed in the versions file")
        else:
            sections.setdefault(name, (*listed[name], HEADER_ONLY_REASON.split("\n")))
    for name, version, reason in extras:
        if name in listed and listed[name][0] != version:
            problems.append(f"--extra {name} {version}: the versions file lists {name} {listed[name][0]}")
            continue
        copyright = listed[name][1] if name in listed else f"/usr/share/doc/{name}/copyright"
        sections.setdefault(name, (version, copyright, reason.split("\n")))
        if name not in order:
            order.append(name)

    texts = {}
    for name in order:
        if name not in sections:
            continue
        copyright = sections[name][1]
        if not os.path.isfile(copyright):
            problems.append(f"{name}: its copyright file {copyright} is missing")
        else:
            texts[name] = read_text(copyright)

    available = sorted(os.listdir(licences_dir)) if os.path.isdir(licences_dir) else []
    wanted = {}  # licence file name -> components naming it
    for name, text in texts.items():
        by_path, by_field = licences_named(text, available)
        if name == QT:
            by_path |= set(QT_LICENCES)
        for licence in sorted(by_path | by_field):
            if licence in DOCUMENTATION_LICENCES:
                wanted.setdefault(licence, set()).add(name)
                continue
            path = os.path.join(licences_dir, licence)
            if not os.path.isfile(path):
                problems.append(f"{name}: its copyright file names the licence {licence}, "
                                f"but {path} is missing")
                continue
            canonical = os.path.basename(os.path.realpath(path))
            wanted.setdefault(canonical, set()).add(name)
    if problems:
        raise Refusal(problems)

    included = [name for name in order if name in sections]
    out = intro(sections[QT][0] if QT in sections else None)
    out += ["", "Содержание / Contents", ""]
    out += [f"  {name} {sections[name][0]}" for name in included]
    out += ["", "Тексты лицензий / Licence texts:"] + wrapped(sorted(wanted))
    for name in included:
        version, _, what = sections[name]
        out += ["", RULE, f"{name} {version}", RULE, *what, "",
                f"Файл debian/copyright пакета Debian {name} / Debian's copyright file of {name}:", "",
                texts[name].rstrip("\n")]
    for licence in sorted(wanted):
        out += ["", RULE, f"Лицензия / Licence: {licence}",
                f"Её называют / Referred to by: {', '.join(sorted(wanted[licence]))}", RULE, ""]
        if licence in DOCUMENTATION_LICENCES:
            title, address = DOCUMENTATION_LICENCES[licence]
            out += [f"{title}.",
                    "Лицензия документации в исходных текстах пакета; этой документации",
                    "в программе нет.",
                    "It covers documentation in the package's source, none of which is part",
                    "of the program.",
                    "Текст лицензии / Its text:",
                    address]
        else:
            out.append(read_text(os.path.realpath(os.path.join(licences_dir, licence))).rstrip("\n"))
    return "\n".join(out) + "\n", linked


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--versions", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--project-archives-under", metavar="DIR")
    parser.add_argument("--common-licenses", metavar="DIR", default=COMMON_LICENSES)
    parser.add_argument("--extra", action="append", default=[], metavar="NAME<TAB>VERSION<TAB>REASON")
    args = parser.parse_args(argv)

    extras = []
    for extra in args.extra:
        fields = extra.split("\t")
        if len(fields) != 3 or not all(fields):
            parser.error(f"--extra takes NAME<TAB>VERSION<TAB>REASON, not {extra!r}")
        extras.append(tuple(fields))
    project_dir = os.path.abspath(args.project_archives_under) if args.project_archives_under else None
    try:
        with open(args.map, encoding="utf-8", errors="replace") as f:
            map_text = f.read()
        text, linked = build(read_versions(args.versions), map_text, project_dir, extras, args.common_licenses)
    except Refusal as refusal:
        for line in refusal.lines:
            print(f"notices: {line}", file=sys.stderr)
        print(f"notices: {args.out} not written", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"notices: {error}", file=sys.stderr)
        print(f"notices: {args.out} not written", file=sys.stderr)
        return 1
    data = b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8")
    partial = args.out + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, args.out)
    for component in sorted(linked):
        print(f"notices: {component}: {', '.join(linked[component])}")
    print(f"notices: wrote {args.out} ({len(data)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
