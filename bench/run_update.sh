#!/usr/bin/env bash
# The whole update, timed step by step (not part of the test run): the real
# update job of the test-key build (bench/update_bench.cpp) with the sample
# patcher as the patcher tool, on a game folder of real size: five data files
# of 100 to 500 MiB (made once and kept in build/bench-update; SIZES_MIB
# changes them), builds served over HTTPS on loopback. First an installation
# (backups made), then an update to a second version (built from the backups).
# Each run is compared with a floor measured in the same run on the same
# bytes: `cp --reflink=never` of every byte the job copies (backups and
# installed files) plus `openssl dgst -sha256` of every byte it hashes (the
# archive and the baseline). The patcher runs and the job's fixed one-second
# pause are the tool's and the design's time, reported apart. A second floor
# makes each copy that replaces a file as a crash-safe copy must: beside it,
# then renamed over it.
#   bench/run_update.sh [rounds]        Goal: our steps <= 1.3 x the floor.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ROUNDS=${1:-1}
read -r -a SIZES <<< "${SIZES_MIB:-100 200 300 400 500}"
((${#SIZES[@]} == 5)) || { echo "SIZES_MIB needs five sizes" >&2; exit 2; }
BUILD=$ROOT/build/bench-update
source "$ROOT/bench/common.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"

bench_build "$BUILD" update_bench velmora-release sample-patcher
BENCH=$BUILD/bench/update_bench

# The untouched game folder, kept; each round works on a copy of it.
TARGETS=("${GAME_TARGETS[@]}")
PRISTINE=$BUILD/game-$(IFS=-; echo "${SIZES[*]}")
make_game_folder "$PRISTINE" "${SIZES[@]}"

WORK=$(mktemp -d "$BUILD/run.XXXXXX")
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Two builds trees signed with the test key: "first" holds 1.0, "second" 1.0
# and 2.0. A release: one patch file per target for the sample patcher, and
# copy trees of a few hundred small files.
python3 - "$WORK/releases" <<'PY'
import json, os, sys, zipfile
root = sys.argv[1]
for version in ("1.0", "2.0"):
    os.makedirs(f"{root}/{version}", exist_ok=True)
    with zipfile.ZipFile(f"{root}/{version}/patch.zip", "w", zipfile.ZIP_DEFLATED) as z:
        patch = json.dumps({"append": "translated " * 1000, "translation_version": version})
        for target in ("ch_sel", "ch1", "ch3", "ch4", "ch5"):
            z.writestr(f"patch/{target}/data.win.json", patch)
            if target != "ch1":
                z.writestr(f"patch/{target}/data.mac.json", patch)
        for chapter in ("chapter1", "chapter3", "chapter4", "chapter5"):
            for i in range(100):
                z.writestr(f"patch/copy/{chapter}/lang/text{i:03}.json", json.dumps({"n": i, "v": version}) * 50)
        z.writestr("patch/copy/ru_data.json", json.dumps({"version": version}))
PY
RELEASE=$BUILD/tools/release/velmora-release
KEY=$ROOT/tests/keys/test-release-key.pem
mkdir -p "$WORK/root" "$WORK/first-releases/1.0"
cp "$WORK/releases/1.0/patch.zip" "$WORK/first-releases/1.0/"
"$RELEASE" publish --key "$KEY" "$WORK/first-releases" "$WORK/root/first" > /dev/null
"$RELEASE" publish --key "$KEY" "$WORK/releases" "$WORK/root/second" > /dev/null

# A per-run test CA and a server certificate for 127.0.0.1.
make_test_ca "$WORK"
mkfifo "$WORK/in" "$WORK/port"
python3 "$ROOT/tests/support/builds_server.py" --root "$WORK/root" --cert "$WORK/server.pem" \
  --key "$WORK/server.key" < "$WORK/in" > "$WORK/port" &
SERVER_PID=$!
exec {server_in}> "$WORK/in"  # the server ends when this script does
read -r PORT < "$WORK/port"
BASE=https://127.0.0.1:$PORT
export SSL_CERT_FILE=$WORK/ca.pem

# run_case NAME TREE: one run of the job, then its floor, appended to $WORK/NAME.
run_case() {
  local name=$1 tree=$2 game=$WORK/game
  local -a copied=() replaces=() hashed=("$WORK/root/$tree/$3/patch.zip")
  for t in "${TARGETS[@]}"; do
    # The first installation copies each target to a new backup and the new
    # file over it; an update copies only the new file over it.
    if [[ ! -f $game/${t%data.win}data.orig.win ]]; then copied+=("$game/$t"); replaces+=(0); fi
    copied+=("$game/$t"); replaces+=(1)
    hashed+=("$game/$t")
  done
  sync
  "$BENCH" "$game" "$BASE/$tree/versions" "$BASE/$tree/" > "$WORK/steps"
  # The floor on the same bytes, right after the job: like the job's copies,
  # which come right after the patcher's writes, it meets the write-back of
  # what came before it.
  mkdir -p "$WORK/floor"
  local start end i=0
  start=$(date +%s.%N)
  for f in "${copied[@]}"; do cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$((i++))"; done
  end=$(date +%s.%N)
  local cp_s; cp_s=$(awk "BEGIN { print $end - $start }")
  start=$(date +%s.%N)
  openssl dgst -sha256 "${hashed[@]}" > /dev/null
  end=$(date +%s.%N)
  local sha_s; sha_s=$(awk "BEGIN { print $end - $start }")
  # The same copies made as the job must make them so that a crash never
  # leaves a torn file: a file beside the one it replaces, then renamed over
  # it. On ext4 (auto_da_alloc) that rename writes the new data out first.
  i=0
  start=$(date +%s.%N)
  for f in "${copied[@]}"; do
    if ((replaces[i])); then
      cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$i.tmp"
      mv -f "$WORK/floor/$i.tmp" "$WORK/floor/$i"
    else
      cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$i.new"
    fi
    i=$((i + 1))
  done
  end=$(date +%s.%N)
  local replace_s; replace_s=$(awk "BEGIN { print $end - $start }")
  rm -rf "$WORK/floor"
  { tr '\n' ' ' < "$WORK/steps"; echo "floor_cp $cp_s floor_sha $sha_s floor_replace $replace_s"; } >> "$WORK/$name"
}

for ((round = 0; round < ROUNDS; round++)); do
  echo "round $((round + 1)) of $ROUNDS: installation, then update ..."
  rm -rf "$WORK/game"
  cp -r --reflink=never "$PRISTINE" "$WORK/game"
  mkdir -p "$WORK/game/velmora_update/bin/win"
  cp "$BUILD/tools/sample-patcher/sample-patcher" "$WORK/game/velmora_update/bin/win/Weftpatch.exe"
  export VELMORA_INI_PATH=$WORK/velmora_updater.ini
  rm -f "$VELMORA_INI_PATH"
  run_case install first 1.0
  run_case update second 2.0
done

python3 - "$WORK" <<'PY'
import statistics, sys
work = sys.argv[1]
ours_steps = ["check", "download", "verify", "unpack", "install", "record", "baseline"]
apart = ["pause", "patch"]
ratio_lines = []
for name in ("install", "update"):
    rows = []
    for line in open(f"{work}/{name}"):
        f = line.split()
        row = {}
        i = 0
        while i < len(f):
            if f[i] == "step":
                row[f[i + 1]] = float(f[i + 2]); i += 3
            else:
                row[f[i]] = float(f[i + 1]); i += 2
        rows.append(row)
    med = lambda key: statistics.median(r.get(key, 0.0) for r in rows)
    ours = statistics.median(sum(r.get(s, 0.0) for s in ours_steps) for r in rows)
    floor = statistics.median(r["floor_cp"] + r["floor_sha"] for r in rows)
    print(f"\n{name} ({len(rows)} run{'s' if len(rows) > 1 else ''}, medians in seconds)")
    for s in ours_steps:
        print(f"  {s:10} {med(s):7.3f}")
    print(f"  {'ours':10} {ours:7.3f}   floor {floor:.3f} (cp {med('floor_cp'):.3f} + openssl dgst {med('floor_sha'):.3f})"
          f"   ours / floor {ours / floor:.2f}")
    safe = statistics.median(r["floor_replace"] + r["floor_sha"] for r in rows)
    print(f"  {'':10} {'':7}   floor with safe replacement {safe:.3f} (cp + rename over {med('floor_replace'):.3f}"
          f" + openssl dgst)   ours / that floor {ours / safe:.2f}")
    print("  apart: " + ", ".join(f"{s} {med(s):.3f}" for s in apart))
    print("  each run, ours / floor: " + " ".join(
        f"{sum(r.get(s, 0.0) for s in ours_steps):.2f}/{r['floor_cp'] + r['floor_sha']:.2f}" for r in rows))
    ratio_lines.append(f"ratio update_{name}_floor {floor / ours:.2f}")
    ratio_lines.append(f"ratio update_{name}_safe_floor {safe / ours:.2f}")
print()
print("\n".join(ratio_lines))
PY
