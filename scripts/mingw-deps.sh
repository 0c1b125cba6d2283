#!/usr/bin/env bash
# Builds the libraries of the Windows build (MinGW-w64, static) from Debian's
# own source packages, so Debian's patches (security fixes included) apply.
# Each layer is installed into its own prefix below the per-machine cache,
# named by the source versions and the build recipe; a layer that is already
# there costs nothing. Prints the time of every step and, last, the prefixes
# to hand to CMake (one line, ';'-separated), also written to $OUT_FILE if set.
# With $VERSIONS_FILE set, writes there one tab-separated line per library
# linked into the Windows executable: name, version used, newest version
# listed, its debian/copyright file. A newer version that is listed but could
# not be fetched (a security suite may list one before the mirror has it) is
# warned about last; scripts/package-windows.sh refuses such a build.
#   scripts/mingw-deps.sh
#
# Layers (each in a prefix of its own):
#   base: OpenSSL (libcrypto, libssl), libcurl (OpenSSL backend), libzip;
#   qt:   Qt 6 from qt6-base (Core, Gui, Widgets, Test, the Windows platform
#         plugin and the ICO reader), for the window.
# zlib comes from Debian's libz-mingw-w64-dev and is linked statically into
# every layer; nlohmann_json and CLI11 are header-only and taken from the
# host's Debian packages. Each source is the newest version that the suite and
# its security updates offer.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

CACHE="${VELMORA_MINGW_DEPS_CACHE:-$HOME/.cache/velmora-mingw-deps}"
SUITE=bookworm
HOST=x86_64-w64-mingw32
JOBS=$(nproc)
mkdir -p "$CACHE"

step_start=0
step() { step_start=$SECONDS; echo "mingw-deps: $1"; }
step_done() { echo "mingw-deps: $1 done in $((SECONDS - step_start)) s"; }

# --- Private APT configuration: deb-src for the suite, the machine's own
# sources untouched. The lists are refreshed once a day at most, so a warm
# machine resolves the versions without the network.
APT_DIR="$CACHE/apt"
apt_config() {
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/sources.list.d" "$APT_DIR/archives/partial"
  cat > "$APT_DIR/sources.list" <<EOF
deb-src http://deb.debian.org/debian $SUITE main
deb-src http://deb.debian.org/debian-security $SUITE-security main
EOF
  cat > "$APT_DIR/apt.conf" <<EOF
Dir::Etc::SourceList "$APT_DIR/sources.list";
Dir::Etc::SourceParts "$APT_DIR/sources.list.d";
Dir::State::Lists "$APT_DIR/lists";
Dir::Cache::Archives "$APT_DIR/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF
  # The cache belongs to whoever runs this; APT's download user may not reach it.
  if [[ $(id -u) -eq 0 ]]; then echo 'APT::Sandbox::User "root";' >> "$APT_DIR/apt.conf"; fi
  export APT_CONFIG="$APT_DIR/apt.conf"
}
apt_config

refresh_lists() {
  local stamp="$APT_DIR/updated"
  if [[ -f "$stamp" && -n "$(find "$stamp" -mmin -1440 2>/dev/null)" ]]; then return; fi
  step "refreshing the source lists"
  apt-get update -qq
  touch "$stamp"
  step_done "source lists"
}

# Every version of a source package that the suite and its security suite
# list, newest first.
source_versions() {  # package
  # sort -V orders as dpkg does for these versions ('~' before anything).
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -rVu
}

fetch_source() {  # package version -> fails when the version cannot be fetched
  local pkg=$1 ver=$2 dir="$CACHE/src/${1}_${2}"
  [[ -f "$dir/.complete" ]] && return 0
  step "fetching and unpacking $pkg $ver" >&2
  rm -rf "$dir"; mkdir -p "$dir"
  if ! (cd "$dir" && apt-get source -qq "$pkg=$ver" >/dev/null 2>"$dir.log"); then
    echo "mingw-deps: $pkg $ver could not be fetched: $(tail -n 1 "$dir.log")" >&2
    rm -rf "$dir"; return 1
  fi
  rm -f "$dir.log"
  touch "$dir/.complete"
  step_done "source $pkg" >&2
}

# The newest version of a package whose sources can be had (a security suite
# may list a version before the mirror has its files); fetched and unpacked.
newest_source() {  # package -> echoes the version
  local v
  while read -r v; do
    [[ -n "$v" ]] || continue
    if fetch_source "$1" "$v"; then echo "$v"; return 0; fi
  done < <(source_versions "$1")
  return 1
}

source_dir() {  # package version -> the unpacked folder
  find "$CACHE/src/${1}_${2}" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# The toolchain file for the dependency builds: the project's own one plus the
# prefixes built so far.
write_toolchain() {  # file prefix...
  local file=$1; shift
  {
    echo "include(\"$ROOT/cmake/mingw-w64.cmake\")"
    echo "set(CMAKE_CROSSCOMPILING_EMULATOR \"\")"
    for p in "$@"; do echo "list(APPEND CMAKE_FIND_ROOT_PATH \"$p\")"; done
    echo "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)"
  } > "$file"
}

# Compiler options that keep the source and build folders out of what is
# compiled (file names in assertions and messages).
prefix_maps() {  # source-folder build-folder
  echo "-ffile-prefix-map=$1/=src/ -ffile-prefix-map=$2/=build/"
}

ZLIB_LIB=/usr/$HOST/lib/libz.a
[[ -f $ZLIB_LIB ]] || { echo "mingw-deps: $ZLIB_LIB is missing (libz-mingw-w64-dev)" >&2; exit 1; }

# --- base layer ------------------------------------------------------------
BASE_RECIPE_REV=3   # raise when a build option below changes
# Nothing of the build machine is kept in the libraries: a path compiled in
# is, on Windows, a path below the root of whatever drive the program runs
# from, where any user may create folders. OpenSSL reads no configuration
# file unless asked (and libcurl does not ask), loads no module from disk,
# and names folders that only administrators can write; libcurl trusts no
# bundle or folder of certificates of its own, only what the program hands
# it (the Windows certificate store, or SSL_CERT_FILE).
OPENSSL_WIN_DIR="C:/Program Files/Common Files/SSL"
build_base() {  # prefix
  local P=$1 work="$1.work"
  rm -rf "$work"; mkdir -p "$work"
  write_toolchain "$work/toolchain.cmake" "$P"

  local src
  src=$(source_dir openssl "$OPENSSL_V")
  step "building OpenSSL $OPENSSL_V"
  rm -rf "$work/openssl"; cp -a "$src" "$work/openssl"
  (cd "$work/openssl" \
    && ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy no-dso \
         no-autoload-config --cross-compile-prefix=$HOST- --prefix="$P" --libdir=lib \
         >"$work/openssl.log" 2>&1 \
    && make -j"$JOBS" build_libs OPENSSLDIR="$OPENSSL_WIN_DIR" \
         ENGINESDIR="$OPENSSL_WIN_DIR/engines-3" MODULESDIR="$OPENSSL_WIN_DIR/ossl-modules" \
         >>"$work/openssl.log" 2>&1 \
    && make install_dev >>"$work/openssl.log" 2>&1) \
    || { tail -40 "$work/openssl.log"; return 1; }
  step_done "OpenSSL"

  src=$(source_dir curl "$CURL_V")
  step "building libcurl $CURL_V"
  cmake -S "$src" -B "$work/curl" -G Ninja -Wno-dev \
    -DCMAKE_C_FLAGS="$(prefix_maps "$src" "$work")" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$P" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$ZLIB_LIB" -DZLIB_INCLUDE_DIR=/usr/$HOST/include \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DENABLE_UNICODE=ON -DBUILD_TESTING=OFF >"$work/curl.log" 2>&1 \
    && cmake --build "$work/curl" -j"$JOBS" >>"$work/curl.log" 2>&1 \
    && cmake --install "$work/curl" >>"$work/curl.log" 2>&1 \
    || { tail -40 "$work/curl.log"; return 1; }
  step_done "libcurl"

  src=$(source_dir libzip "$LIBZIP_V")
  step "building libzip $LIBZIP_V"
  cmake -S "$src" -B "$work/libzip" -G Ninja -Wno-dev \
    -DCMAKE_C_FLAGS="$(prefix_maps "$src" "$work")" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=OFF \
    -DZLIB_LIBRARY="$ZLIB_LIB" -DZLIB_INCLUDE_DIR=/usr/$HOST/include \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DENABLE_COMMONCRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    >"$work/libzip.log" 2>&1 \
    && cmake --build "$work/libzip" -j"$JOBS" >>"$work/libzip.log" 2>&1 \
    && cmake --install "$work/libzip" >>"$work/libzip.log" 2>&1 \
    || { tail -40 "$work/libzip.log"; return 1; }
  step_done "libzip"
  rm -rf "$work"
}

# --- qt layer --------------------------------------------------------------
# Static Qt with only what the product uses. Tablet events are off because
# Debian's source drops the Wintab header; OpenGL stays on, since the Windows
# platform plugin of 6.4 does not build without it. Cross-building needs the
# host's Qt of the same version for moc, rcc and uic.
QT_RECIPE_REV=5   # raise when a build option or a source fix below changes
# Widgets and Gui features that neither the product nor its tests use are
# left out too: the Qt layer is the longest part of a cold run. Qt is
# optimised for size (-Os; Core and Gui would otherwise take -O3): a small
# wizard draws no faster with -O3, the download is smaller, and the layer
# builds faster (two of Gui's largest files: -O3 6.0 s and 7.2 s, -Os 4.8 s
# and 6.2 s; the whole build in a cold run on two cores: 1,191 s against
# 1,285 s). (XPM stays:
# drag and drop needs it, and 6.4's QApplication does not compile without
# drag and drop.)
QT_FEATURES_OFF=(
  graphicsview mdiarea calendarwidget datetimeedit dockwidget lcdnumber dial splashscreen keysequenceedit
  fontcombobox colordialog filedialog fontdialog inputdialog errormessage wizard columnview datawidgetmapper
  undoview syntaxhighlighter toolbox commandlinkbutton progressdialog
  pdf movie textodfwriter textmarkdownreader textmarkdownwriter undocommand undostack undogroup systemtrayicon
  imageformat_ppm imageformat_xbm
)
# Relocatable: no install folder of the build machine is compiled in (a
# static Qt would otherwise look for plugins and qt.conf below it, on
# Windows below the root of the current drive).
# 6.4's Windows platform plugin asks for the DirectWrite font database
# whenever DirectWrite 3 is there, but Gui builds that database only with
# Direct2D, which is off here: without Direct2D the plugin keeps to the GDI
# font database, its default anyway.
#
# The event dispatcher's pass over the message queue (processEvents) starts
# a 10 ms timer when a wake-up for posted events comes in, for a foreign
# loop (a native dialog, a window being moved) to deliver them, and skips
# that timer's messages itself, sending the posted events only at the start
# of the next pass. When one round of the pass takes longer than the timer's
# interval, a new timer message is always waiting and the pass never ends:
# the window freezes. Under Wine every PeekMessage that finds the queue empty
# gives the processor away, so on a busy machine a round does take that
# long (seen: the wizard's Escape, then a pass that ran until the test's
# limit). With the fix, the timer's message in the pass ends the pass, and
# the next one sends the posted events, as the timer asks.
fix_qt_source() {  # source folder
  local f="$1/src/plugins/platforms/windows/qwindowsintegration.cpp"
  if ! grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$f"; then
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$f"
    grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$f" \
      || { echo "mingw-deps: $f has changed; the DirectWrite fix does not apply" >&2; return 1; }
  fi
  f="$1/src/corelib/kernel/qeventdispatcher_win.cpp"
  python3 - "$f" <<'PY' || { echo "mingw-deps: $f has changed; the posted-events timer fix does not apply" >&2; return 1; }
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
old = ("                if (d->internalHwnd == msg.hwnd && msg.wParam == d->sendPostedEventsTimerId)\n"
       "                    continue;\n")
new = ("                if (d->internalHwnd == msg.hwnd && msg.wParam == d->sendPostedEventsTimerId) {\n"
       "                    // Posted events have waited a whole interval: the next pass sends them.\n"
       "                    retVal = true;\n"
       "                    break;\n"
       "                }\n")
if new in text:
    sys.exit(0)
if text.count(old) != 1:
    sys.exit(1)
open(path, "w", encoding="utf-8").write(text.replace(old, new))
PY
}
build_qt() {  # prefix
  local P=$1 work="$1.work"
  rm -rf "$work"; mkdir -p "$work"
  write_toolchain "$work/toolchain.cmake" "$P"
  local src launcher=()
  src=$(source_dir qt6-base "$QT_V")
  fix_qt_source "$src"
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  local off=() f
  for f in "${QT_FEATURES_OFF[@]}"; do off+=("-DFEATURE_$f=OFF"); done
  step "configuring Qt $QT_V"
  cmake -S "$src" -B "$work/qt" -G Ninja -Wno-dev "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$P" -DBUILD_SHARED_LIBS=OFF -DFEATURE_relocatable=ON \
    -DCMAKE_C_FLAGS="$(prefix_maps "$src" "$work")" -DCMAKE_CXX_FLAGS="$(prefix_maps "$src" "$work")" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_style_windowsvista=OFF \
    -DFEATURE_optimize_size=ON \
    "${off[@]}" \
    -DFEATURE_system_zlib=ON -DZLIB_LIBRARY="$ZLIB_LIB" -DZLIB_INCLUDE_DIR=/usr/$HOST/include \
    >"$work/qt.log" 2>&1 || { tail -60 "$work/qt.log"; return 1; }
  step_done "Qt configure"
  step "building Qt $QT_V"
  cmake --build "$work/qt" -j"$JOBS" >>"$work/qt.log" 2>&1 || { tail -60 "$work/qt.log"; return 1; }
  step_done "Qt build"
  step "installing Qt"
  cmake --install "$work/qt" >>"$work/qt.log" 2>&1 || { tail -60 "$work/qt.log"; return 1; }
  step_done "Qt install"
  rm -rf "$work"
}

# A layer is built once into CACHE/<name>-<key>; the key names every source
# version and the recipe, so a new Debian revision gets a fresh prefix.
PREFIXES=()
layer() {  # name key build-function
  local name=$1 key=$2 fn=$3 P="$CACHE/$1-$2"
  if [[ -f "$P/.complete" ]]; then
    echo "mingw-deps: $name layer cached ($P)"
  else
    local started=$SECONDS
    echo "mingw-deps: building the $name layer into $P"
    rm -rf "$P"; mkdir -p "$P"
    "$fn" "$P"
    touch "$P/.complete"
    echo "mingw-deps: $name layer built in $((SECONDS - started)) s"
  fi
  PREFIXES+=("$P")
}

total_start=$SECONDS
step "resolving source versions"
resolve() {
  OPENSSL_V=$(newest_source openssl) && CURL_V=$(newest_source curl) \
    && LIBZIP_V=$(newest_source libzip) && QT_V=$(newest_source qt6-base)
}
if [[ ! -f "$APT_DIR/updated" ]]; then refresh_lists; fi
if ! resolve; then
  rm -f "$APT_DIR/updated"; refresh_lists
  resolve || { echo "mingw-deps: the sources of the Windows libraries could not be had" >&2; exit 1; }
fi
ZLIB_V=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
GCC_V=$($HOST-gcc-posix -dumpfullversion)
HOST_QT_V=$(dpkg-query -W -f='${Version}' qt6-base-dev)
step_done "versions: openssl $OPENSSL_V, curl $CURL_V, libzip $LIBZIP_V, qt6-base $QT_V (host Qt $HOST_QT_V), zlib $ZLIB_V, gcc $GCC_V;"
if [[ "${QT_V%%+*}" != "${HOST_QT_V%%+*}" ]]; then
  echo "mingw-deps: qt6-base $QT_V needs the host's Qt of the same version (qt6-base-dev is $HOST_QT_V)" >&2
  exit 1
fi

key() { printf '%s\n' "$@" "zlib=$ZLIB_V" "gcc=$GCC_V" | sha256sum | cut -c1-16; }
layer base "$(key "openssl=$OPENSSL_V" "curl=$CURL_V" "libzip=$LIBZIP_V" "recipe=$BASE_RECIPE_REV")" build_base
layer qt "$(key "qt6-base=$QT_V" "host-qt=$HOST_QT_V" "recipe=$QT_RECIPE_REV" "off=${QT_FEATURES_OFF[*]}")" build_qt

# What the executable is built from, and what is newer than that.
stale=()
{
  for pkg in openssl curl libzip qt6-base; do
    case $pkg in
      openssl) v=$OPENSSL_V ;; curl) v=$CURL_V ;; libzip) v=$LIBZIP_V ;; qt6-base) v=$QT_V ;;
    esac
    newest=$(source_versions "$pkg" | head -n 1)
    [[ "$newest" == "$v" ]] || stale+=("$pkg $v (listed: $newest)")
    printf '%s\t%s\t%s\t%s\n' "$pkg" "$v" "$newest" "$(source_dir "$pkg" "$v")/debian/copyright"
  done
  # Taken as Debian builds them: zlib, the MinGW-w64 runtime, GCC's runtime
  # libraries, the header-only JSON and command-line libraries, and Qt's
  # translations (data compiled into the program).
  for pkg in libz-mingw-w64-dev mingw-w64-x86-64-dev gcc-mingw-w64-base nlohmann-json3-dev libcli11-dev \
             qt6-translations-l10n; do
    v=$(dpkg-query -W -f='${Version}' "$pkg")
    printf '%s\t%s\t%s\t%s\n' "$pkg" "$v" "$v" "/usr/share/doc/$pkg/copyright"
  done
} > "${VERSIONS_FILE:-/dev/null}"

echo "mingw-deps: all layers ready in $((SECONDS - total_start)) s"
if ((${#stale[@]})); then
  printf 'mingw-deps: WARNING: built from older versions than the newest listed, whose sources could not be had: %s\n' \
    "${stale[@]}" >&2
fi
joined=$(IFS=';'; echo "${PREFIXES[*]}")
if [[ -n "${OUT_FILE:-}" ]]; then echo "$joined" > "$OUT_FILE"; fi
echo "$joined"
