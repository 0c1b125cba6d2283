#!/usr/bin/env bash
# Renders every page of the update wizard to PNG files so that a person can
# look at them.
#   scripts/render-pages.sh            build/pages/, offscreen (no display needed)
#   scripts/render-pages.sh --xvfb     build/pages/, on a virtual X display (xcb)
#   scripts/render-pages.sh --windows  build/pages-windows/: the Windows renderer
#                                      under Wine as a Russian Windows, on the
#                                      display or a virtual one
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p build

if [[ "${1:-}" == "--windows" ]]; then
  OUT_FILE="$ROOT/build/mingw-prefixes" scripts/mingw-deps.sh >/dev/null
  cmake -S . -B build/mingw -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVELMORA_MINGW_PREFIXES="$(cat build/mingw-prefixes)" > build/mingw.configure.log 2>&1 \
    || { cat build/mingw.configure.log; exit 1; }
  cmake --build build/mingw -j "$(nproc)" --target velmora-render-pages
  rm -rf build/pages-windows
  scripts/wine-stage.sh start
  trap 'scripts/wine-stage.sh stop' EXIT
  # shellcheck disable=SC1091
  source build/wine-stage.env
  scripts/wine-run.sh build/mingw/velmora-render-pages.exe 'Z:'"${ROOT//\//\\}"'\build\pages-windows'
  exit 0
fi

if [[ ! -f build/debug/build.ninja ]]; then
  cmake -S . -B build/debug -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug > build/debug.configure.log 2>&1 \
    || { cat build/debug.configure.log; exit 1; }
fi
cmake --build build/debug -j "$(nproc)" --target velmora-render-pages
rm -rf build/pages
renderer="$ROOT/build/debug/tools/render-pages/velmora-render-pages"
if [[ "${1:-}" == "--xvfb" ]]; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x600x24" "$renderer" "$ROOT/build/pages"
else
  QT_QPA_PLATFORM=offscreen "$renderer" "$ROOT/build/pages"
fi
