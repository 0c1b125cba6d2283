#!/usr/bin/env bash
# Builds the release that players download: build/package/
# velmora-updater-<version>-win64.zip with the Windows executable built with
# the release key (Release, stripped; the MinGW build of the windows test
# stage) and the players' Russian text. The executable is checked as the
# tests check it (system DLLs only, icon, manifest, version block) first.
#   scripts/package-windows.sh
# Code signing and publishing: README.md, "Making a release".
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

scripts/setup.sh
mkdir -p build
OUT_FILE="$ROOT/build/mingw-prefixes" scripts/mingw-deps.sh
BUILD="$ROOT/build/mingw"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DVELMORA_MINGW_PREFIXES="$(cat "$ROOT/build/mingw-prefixes")" > "$BUILD.configure.log" 2>&1 \
  || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" --target velmora-updater

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
exe="$BUILD/velmora-updater.exe"
python3 tests/windows/check_executable.py x86_64-w64-mingw32-objdump "$version" "$exe"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/velmora-updater.exe"
# Notepad of every Windows 10 and 11 reads UTF-8 with a byte-order mark;
# Windows line ends.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' tools/package/ПРОЧТИ.txt; } > "$stage/ПРОЧТИ.txt"
touch -d "@$(git log -1 --format=%ct 2>/dev/null || date +%s)" "$stage"/*
mkdir -p build/package
zip_file="$ROOT/build/package/velmora-updater-$version-win64.zip"
rm -f "$zip_file"
# Python's zipfile marks the Russian file name as UTF-8 (Info-ZIP's zip
# does so only in a UTF-8 locale); without the mark Windows reads it in code
# page 866.
python3 - "$zip_file" "$stage" <<'PY'
import pathlib, sys, zipfile
out, stage = sys.argv[1], pathlib.Path(sys.argv[2])
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in ("velmora-updater.exe", "ПРОЧТИ.txt"):
        z.write(stage / name, name)
PY
echo "package: $zip_file"
unzip -l "$zip_file"
sha256sum "$zip_file"
