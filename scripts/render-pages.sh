#!/usr/bin/env bash
# Renders every page of the update wizard to PNG files so that a person can
# look at them, at each screen scale asked for (default: 100, 150 and 200 %),
# one folder per scale.
#   scripts/render-pages.sh [--scale PERCENT]...
#       build/pages/<percent>/, on a virtual X display of 1920 x 1080 (xcb),
#       scaled by QT_SCALE_FACTOR
#   scripts/render-pages.sh --offscreen [--scale PERCENT]...
#       the same without any display (Qt's offscreen screen is 800 x 600, on
#       which the window does not fit above 100 %)
#   scripts/render-pages.sh --windows [--scale PERCENT]...
#       build/pages-windows/<percent>/: the Windows renderer under Wine as a
#       Russian Windows, the system's DPI set to the scale (the manifest makes
#       the program per-monitor aware), on the display or a virtual one
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p build

mode=xvfb
scales=()
while (($#)); do
  case $1 in
    --windows) mode=windows ;;
    --offscreen) mode=offscreen ;;
    --scale) scales+=("${2:?--scale needs a percentage}"); shift ;;
    *) echo "render-pages: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
((${#scales[@]})) || scales=(100 150 200)
for percent in "${scales[@]}"; do
  [[ $percent =~ ^[1-9][0-9]{1,2}$ ]] || { echo "render-pages: $percent is not a percentage" >&2; exit 2; }
done

if [[ $mode == windows ]]; then
  OUT_FILE="$ROOT/build/mingw-prefixes" scripts/mingw-deps.sh >/dev/null
  cmake -S . -B build/mingw -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVELMORA_MINGW_PREFIXES="$(cat build/mingw-prefixes)" > build/mingw.configure.log 2>&1 \
    || { cat build/mingw.configure.log; exit 1; }
  cmake --build build/mingw -j "$(nproc)" --target velmora-render-pages
  rm -rf build/pages-windows
  # A screen of 1920 x 1080, on which the window fits at 200 %.
  VELMORA_WINE_SCREEN=1920x1080 scripts/wine-stage.sh start
  # shellcheck disable=SC1091
  source build/wine-stage.env
  # Windows takes the system's DPI from the user's LogPixels when a program
  # starts; the prefix goes back to 96 (100 %) afterwards, as its tests expect.
  set_dpi() { scripts/wine-run.sh reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null; }
  trap 'set_dpi 96; scripts/wine-stage.sh stop' EXIT
  for percent in "${scales[@]}"; do
    set_dpi $((96 * percent / 100))
    scripts/wine-run.sh build/mingw/velmora-render-pages.exe 'Z:'"${ROOT//\//\\}"'\build\pages-windows\'"$percent"
  done
  exit 0
fi

if [[ ! -f build/debug/build.ninja ]]; then
  cmake -S . -B build/debug -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug > build/debug.configure.log 2>&1 \
    || { cat build/debug.configure.log; exit 1; }
fi
cmake --build build/debug -j "$(nproc)" --target velmora-render-pages
rm -rf build/pages
renderer="$ROOT/build/debug/tools/render-pages/velmora-render-pages"
for percent in "${scales[@]}"; do
  factor=$(printf '%d.%02d' $((percent / 100)) $((percent % 100)))
  if [[ $mode == xvfb ]]; then
    QT_SCALE_FACTOR=$factor QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1080x24" \
      "$renderer" "$ROOT/build/pages/$percent"
  else
    QT_SCALE_FACTOR=$factor QT_QPA_PLATFORM=offscreen "$renderer" "$ROOT/build/pages/$percent"
  fi
done
