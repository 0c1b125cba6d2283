#!/usr/bin/env bash
# Renders every page of the update wizard to build/pages/<page>.png so that a
# person can look at them. Builds the renderer in build/debug first.
#   scripts/render-pages.sh          offscreen (no display needed)
#   scripts/render-pages.sh --xvfb   on a virtual X display (the xcb platform)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"

mkdir -p build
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
