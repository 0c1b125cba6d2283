#!/usr/bin/env bash
# The main job on a sandbox: installs what it needs, builds, and runs the
# update wizard for real. A game folder with sample data files and the sample
# patcher, translation 1.0 installed; a builds tree with 1.0 and 2.0 made by
# velmora-release with the test key, served over HTTPS on loopback with a test
# CA; the test-key executable pointed at it. With a display the person drives
# the wizard; without one (or with VELMORA_DEMO_HEADLESS=1) it runs under Xvfb,
# saves a screenshot of each page to build/demo/pages/, closes the window and
# prints what changed.
#   scripts/demo.sh             the Linux build
#   scripts/demo.sh --windows   the Windows executable (and the Windows sample
#                               patcher) under Wine as a Russian Windows;
#                               screenshots in build/demo/pages-windows/
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WINDOWS=0
[[ "${1:-}" == "--windows" ]] && WINDOWS=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

scripts/setup.sh
mkdir -p build
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -Wno-dev > build/demo.configure.log 2>&1 \
  || { cat build/demo.configure.log; exit 1; }
cmake --build build/debug --target velmora-updater-testkey velmora-release sample-patcher
if ((WINDOWS)); then
  OUT_FILE="$ROOT/build/mingw-prefixes" scripts/mingw-deps.sh >/dev/null
  cmake -S . -B build/mingw -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DVELMORA_MINGW_PREFIXES="$(cat build/mingw-prefixes)" > build/mingw.configure.log 2>&1 \
    || { cat build/mingw.configure.log; exit 1; }
  cmake --build build/mingw --target velmora-updater-testkey sample-patcher
fi

BIN=$ROOT/build/debug
SANDBOX=$ROOT/build/demo
rm -rf "$SANDBOX"
mkdir -p "$SANDBOX"
GAME="$SANDBOX/Игры/DELTARUNE"
INI="$SANDBOX/settings/velmora_updater.ini"
export VELMORA_INI_PATH="$INI"
# A Windows program under Wine sees this machine's / as drive Z:.
winpath() { local p="Z:${1//\//\\}"; echo "$p"; }

# --- the game folder: untranslated data files, launcher, patcher tool --------
targets=(data.win chapter1_windows/data.win chapter3_windows/data.win chapter4_windows/data.win chapter5_windows/data.win)
names=(ch_sel ch1 ch3 ch4 ch5)
for i in "${!targets[@]}"; do
  mkdir -p "$(dirname "$GAME/${targets[$i]}")"
  { echo "DELTARUNE ${names[$i]} data (untranslated)"; { yes 'sample game data' || true; } | head -c 262144; } > "$GAME/${targets[$i]}"
  touch -d '2025-06-01 12:00:00' "$GAME/${targets[$i]}"
done
mkdir -p "$GAME/chapter2_windows" "$GAME/velmora_update/bin/win"
echo "chapter 2 is never patched" > "$GAME/chapter2_windows/data.win"
echo "game launcher" > "$GAME/DELTARUNE.exe"
if ((WINDOWS)); then
  cp "$ROOT/build/mingw/sample-patcher.exe" "$GAME/velmora_update/bin/win/Weftpatch.exe"
else
  cp "$BIN/tools/sample-patcher/sample-patcher" "$GAME/velmora_update/bin/win/Weftpatch.exe"
fi

# --- two releases, published with the test key -------------------------------
make_release() {  # version
  local v=$1 dir="$SANDBOX/src/$1"
  for n in "${names[@]}"; do
    mkdir -p "$dir/$n"
    if [[ $n == ch_sel ]]; then
      printf '{"append": "\\nRussian text %s for %s", "translation_version": "%s"}' "$v" "$n" "$v" > "$dir/$n/data.win.json"
    else
      printf '{"append": "\\nRussian text %s for %s"}' "$v" "$n" > "$dir/$n/data.win.json"
    fi
    # The same release serves macOS: the release tool refuses one without
    # a patch file for every target of both platforms.
    cp "$dir/$n/data.win.json" "$dir/$n/data.mac.json"
  done
  mkdir -p "$dir/copy/chapter1/lang" "$dir/copy/chapter3/fonts"
  echo "Шрифты и тексты перевода $v" > "$dir/copy/chapter1/lang/ru.txt"
  echo "font $v" > "$dir/copy/chapter3/fonts/ru.fnt"
  echo "{\"version\": \"$v\"}" > "$dir/copy/ru_data.json"
  mkdir -p "$SANDBOX/releases/$v"
  (cd "$dir" && zip -qr "$SANDBOX/releases/$v/patch.zip" .)
}
make_release 1.0
make_release 2.0
"$BIN/tools/release/velmora-release" publish --key tests/keys/test-release-key.pem "$SANDBOX/releases" "$SANDBOX/www/builds"

# --- translation 1.0 as an earlier run of the wizard left it -----------------
for i in "${!targets[@]}"; do
  t="$GAME/${targets[$i]}"
  backup="${t%data.win}data.orig.win"
  cp -p "$t" "$backup"
  "$BIN/tools/sample-patcher/sample-patcher" --data-path "$backup" \
    --patcher-file "$SANDBOX/src/1.0/${names[$i]}/data.win.json" --output "$t"
done
mkdir -p "$(dirname "$VELMORA_INI_PATH")"
printf '[Game]\nlanguage = ru\n\n[VELMORA]\nvel_version = 1.0\n' > "$VELMORA_INI_PATH"
snapshot() { (cd "$GAME" && find . -type f ! -path './velmora_update/*' -exec sha256sum {} + | sort -k2); }
snapshot > "$SANDBOX/before.txt"

# --- HTTPS on loopback with a test CA ----------------------------------------
CERTS="$SANDBOX/certs"
mkdir -p "$CERTS"
openssl req -x509 -newkey ed25519 -nodes -days 2 -subj "/CN=Velmora demo CA" \
  -keyout "$CERTS/ca.key" -out "$CERTS/ca.pem" 2>/dev/null
openssl req -newkey ed25519 -nodes -subj "/CN=localhost" -keyout "$CERTS/server.key" -out "$CERTS/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$CERTS/san.ext"
openssl x509 -req -in "$CERTS/server.csr" -CA "$CERTS/ca.pem" -CAkey "$CERTS/ca.key" -CAcreateserial -days 2 \
  -extfile "$CERTS/san.ext" -out "$CERTS/server.pem" 2>/dev/null
export SSL_CERT_FILE="$CERTS/ca.pem"

# The versions list is held back a little, so the checking page can be seen.
python3 tools/demo/https_static_server.py "$SANDBOX/www" "$CERTS/server.pem" "$CERTS/server.key" \
  --delay /builds/versions=1.5 > "$SANDBOX/server.out" 2> "$SANDBOX/server.log" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^port' "$SANDBOX/server.out" && break; sleep 0.1; done
PORT=$(awk '/^port/ {print $2}' "$SANDBOX/server.out")
BASE="https://127.0.0.1:$PORT/builds/"
echo "builds server: $BASE (test CA $SSL_CERT_FILE)"

if ((WINDOWS)); then
  APP=(scripts/wine-run.sh "$ROOT/build/mingw/velmora-updater-testkey.exe" --install-dir "$(winpath "$GAME")"
       --versions-url "${BASE}versions" --base-url "$BASE")
  export VELMORA_INI_PATH SSL_CERT_FILE
  VELMORA_INI_PATH=$(winpath "$INI") SSL_CERT_FILE=$(winpath "$SSL_CERT_FILE")
  export VELMORA_WINEPREFIX="$ROOT/build/demo-wineprefix"
  if [[ -n "${DISPLAY:-}" && -z "${VELMORA_DEMO_HEADLESS:-}" ]]; then
    echo "The wizard is open: go through it, then close it."
    "${APP[@]}" || true
  else
    env -u DISPLAY scripts/wine-stage.sh start
    trap 'kill $SERVER 2>/dev/null || true; scripts/wine-stage.sh stop' EXIT
    # shellcheck disable=SC1091
    source build/wine-stage.env
    DEMO_INI="$INI" scripts/demo-drive.sh "$SANDBOX/pages-windows" "${APP[@]}"
  fi
  export VELMORA_INI_PATH="$INI"
elif [[ -n "${DISPLAY:-}" && -z "${VELMORA_DEMO_HEADLESS:-}" ]]; then
  APP=("$BIN/src/updater/velmora-updater-testkey" --install-dir "$GAME" --versions-url "${BASE}versions" --base-url "$BASE")
  echo "The wizard is open: go through it, then close it."
  "${APP[@]}" || true
else
  APP=("$BIN/src/updater/velmora-updater-testkey" --install-dir "$GAME" --versions-url "${BASE}versions" --base-url "$BASE")
  xvfb-run -a -s "-screen 0 800x600x24" scripts/demo-drive.sh "$SANDBOX/pages" "${APP[@]}"
fi

# --- what changed ------------------------------------------------------------
snapshot > "$SANDBOX/after.txt"
echo
echo "=== game files (sha256 before -> after)"
join -1 2 -2 2 -a 1 -a 2 -e '(none)' -o 0,1.1,2.1 "$SANDBOX/before.txt" "$SANDBOX/after.txt" |
  awk '{ status = ($2 == $3) ? "unchanged" : ($2 == "(none)" ? "new" : "changed");
         printf "%-40s %s\n", $1, status }'
echo
echo "=== patched targets carry the 2.0 text"
for t in "${targets[@]}"; do printf '%-32s %s\n' "$t" "$(tail -n 2 "$GAME/$t" | tr '\n' ' ')"; done
echo
echo "=== backups equal the untranslated files"
for t in "${targets[@]}"; do
  b="${t%data.win}data.orig.win"
  printf '%-36s %s\n' "$b" "$(head -n 1 "$GAME/$b") ($(stat -c %y "$GAME/$b" | cut -d. -f1))"
done
echo
echo "=== settings file ($VELMORA_INI_PATH)"
cat "$VELMORA_INI_PATH"
echo "=== agent state"
cat "$GAME/velmora_update/agent_state.json"; echo
for pages in "$SANDBOX/pages" "$SANDBOX/pages-windows"; do
  [[ -d "$pages" ]] && { echo; echo "=== screenshots ($pages)"; ls -1 "$pages"; }
done
grep -q 'vel_version = 2.0' "$VELMORA_INI_PATH" && echo && echo "demo: translation updated from 1.0 to 2.0"
