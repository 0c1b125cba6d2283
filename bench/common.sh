# Shared by the bench/run_*.sh scripts (sourced, not run).

# bench_build DIR TARGET...: a Release tree without the window and the tests
# in DIR, with the named targets built.
bench_build() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELMORA_WITH_GUI=OFF > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j 2 --target "$@" > /dev/null
}

# make_test_ca DIR: a per-run test CA (DIR/ca.pem) and a server certificate
# for 127.0.0.1 and localhost (DIR/server.pem, DIR/server.key).
make_test_ca() (
  cd "$1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
    -days 1 -subj "/CN=Velmora Bench CA" -addext basicConstraints=critical,CA:TRUE 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj /CN=localhost 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 \
    -extfile server.ext 2>/dev/null
)

# The data files of a game folder (Windows layout), chapter select first.
GAME_TARGETS=(data.win chapter1_windows/data.win chapter3_windows/data.win chapter4_windows/data.win
              chapter5_windows/data.win)

# make_game_folder DIR SIZE_MIB... [-- TAIL]: unless DIR was made before (it
# holds .complete), a game folder with one random data file per size in the
# order of GAME_TARGETS, TAIL appended to the chapter-select file, and a
# launcher. Made once and kept, since making it takes a while.
make_game_folder() {
  local dir=$1; shift
  local -a sizes=()
  while (($#)) && [[ $1 != -- ]]; do sizes+=("$1"); shift; done
  local tail=${2-}
  [[ -f $dir/.complete ]] && return 0
  rm -rf "$dir"
  echo "making the game folder ($(IFS=+; echo "${sizes[*]}") MiB) ..."
  local i
  for i in "${!sizes[@]}"; do
    mkdir -p "$(dirname "$dir/${GAME_TARGETS[$i]}")"
    head -c $((sizes[i] * 1048576)) /dev/urandom > "$dir/${GAME_TARGETS[$i]}"
  done
  printf '%s' "$tail" >> "$dir/data.win"
  printf 'launcher' > "$dir/DELTARUNE.exe"
  touch "$dir/.complete"
}
