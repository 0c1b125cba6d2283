#!/usr/bin/env python3
"""Refuses an include against the updater's layers.

    check_layers.py TABLE [--stamp FILE]

TABLE (src/updater/layers.ini) names each layer (a library), the files it
owns and the layers it uses. A file may include the files of its own layer,
of the layers its layer uses and of every layer below those, and the base
folders; any other include of a file that a layer owns is refused, one line
per include:

    src/updater/patch/x.cpp: includes updater/agent/y.h of updater_agent, which updater_baseline may not use

So is a header or source below the checked folders that no layer owns, or
that two layers own, and a table whose layers use each other in a circle.
Quoted includes are looked up beside the including file first, then below the
include root, as the compiler does; an include found in neither place (a
generated header, a system one) is not a file of a layer. Exits 1 after the
lines on a refusal; otherwise writes the stamp file, if named, and exits 0.
Standard library only: the build runs it before compiling the layers."""

import argparse
import configparser
import fnmatch
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


class Table:
    def __init__(self, path):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
        self.path = pathlib.Path(path)
        paths = parser["paths"]
        self.root = (self.path.parent / paths.get("include_root", ".")).resolve()
        self.base = paths.get("base", "").split()
        self.checked = paths.get("checked", "").split()
        self.layers = {}  # name -> (owned patterns, used layers), in table order
        for name in parser.sections():
            if name == "paths":
                continue
            section = parser[name]
            self.layers[name] = (section.get("owns", "").split(), section.get("uses", "").split())

    def problems(self):
        """What is wrong with the table itself."""
        out = []
        for name, (_, uses) in self.layers.items():
            for used in uses:
                if used not in self.layers:
                    out.append(f"{self.path}: {name} uses {used}, which is no layer of the table")
        for name in self.layers:
            if name in self.below(name):
                out.append(f"{self.path}: {name} uses itself through the layers it uses")
        return out

    def below(self, name):
        """Every layer that `name` may include from, itself left out."""
        seen, todo = set(), list(self.layers[name][1])
        while todo:
            layer = todo.pop()
            if layer in seen or layer not in self.layers:
                continue
            seen.add(layer)
            todo.extend(self.layers[layer][1])
        return seen

    def owners(self, relative):
        """The layers that own a file, by its path below the include root."""
        return [name for name, (owns, _) in self.layers.items()
                if any(fnmatch.fnmatchcase(relative, pattern) for pattern in owns)]

    def in_folders(self, relative, folders):
        return any(relative == f or relative.startswith(f.rstrip("/") + "/") for f in folders)


def checked_files(table):
    for folder in table.checked:
        for path in sorted((table.root / folder).rglob("*")):
            if path.is_file() and path.suffix in SOURCE_SUFFIXES:
                yield path


def resolve(table, including, name):
    """The included file, by its path below the include root, or None."""
    for candidate in (including.parent / name, table.root / name):
        if candidate.is_file():
            try:
                return candidate.resolve().relative_to(table.root).as_posix()
            except ValueError:
                return None
    return None


def check(table):
    lines = table.problems()
    if lines:
        return lines
    shown_root = table.root.parent
    owner_of = {}
    for path in checked_files(table):
        relative = path.relative_to(table.root).as_posix()
        shown = os.path.relpath(path, shown_root).replace(os.sep, "/")
        owners = table.owners(relative)
        if not owners:
            lines.append(f"{shown}: owned by no layer of {table.path.name}")
        elif len(owners) > 1:
            lines.append(f"{shown}: owned by {' and '.join(owners)}")
        else:
            owner_of[path] = owners[0]
    for path, layer in owner_of.items():
        shown = os.path.relpath(path, shown_root).replace(os.sep, "/")
        allowed = table.below(layer) | {layer}
        text = path.read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            included = resolve(table, path, name)
            if included is None or table.in_folders(included, table.base):
                continue
            owners = table.owners(included)
            if len(owners) != 1:
                continue  # reported as the file's own line above, when it is a checked file
            if owners[0] not in allowed:
                lines.append(f"{shown}: includes {included} of {owners[0]}, which {layer} may not use")
    return lines


def main(argv=None):
    args = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    args.add_argument("table")
    args.add_argument("--stamp")
    options = args.parse_args(argv)
    lines = check(Table(options.table))
    if lines:
        for line in lines:
            print(line, file=sys.stderr)
        return 1
    if options.stamp:
        pathlib.Path(options.stamp).write_text("layers checked\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
