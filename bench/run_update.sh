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
# archive, then the baseline with one openssl per file on every core, as the
# job hashes it; the one-thread figures of before are printed beside). Each
# side starts after a sync, and the order of the two alternates. The patcher runs and the job's fixed one-second
# pause are the tool's and the design's time, reported apart (the job's
# copies into the game folder run while the tool works, so a change there
# shows in the patch time too). A second floor makes each copy that replaces
# a file beside it, then renames it over it; the durable floor also flushes
# each copy to the disk before that rename, as a copy that a power cut must
# not tear is made.
#   bench/run_update.sh [rounds]
# Goals: ours at least 1.2 x the durable floor and 0.9 x the plain floor.
set -euo pipefail
shopt -s inherit_errexit  # a failure inside $(...) fails the run too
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

# Our hashing of the baseline runs one thread per file on every core, the
# largest files first; the floor's does the same with one openssl per file.
HASH_THREADS=$(nproc)

elapsed() {  # COMMAND...: runs it, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk "BEGIN { print $end - $start }"
}
copy_each() {  # FILE...: a plain copy of each into $WORK/floor
  local i=0 f
  for f in "$@"; do cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$((i++))"; done
}
# The same copies made as the job must make them so that a crash never leaves
# a torn file: a file beside the one it replaces, then renamed over it. On
# ext4 (auto_da_alloc) that rename writes the new data out first.
copy_each_safely() {  # FILE...: with $replaces telling which of them replace a file
  local i=0 f
  for f in "$@"; do
    if ((replaces[i])); then
      cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$i.tmp"
      mv -f "$WORK/floor/$i.tmp" "$WORK/floor/$i"
    else
      cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$i.new"
    fi
    i=$((i + 1))
  done
}
# The durable floor: each copy that replaces a file as a copy that also a
# power cut cannot tear must be made: beside the file, flushed to the disk
# (`sync FILE` is one fsync), then renamed over it; a new file (a backup) is
# flushed too.
copy_each_durably() {  # FILE...: with $replaces telling which of them replace a file
  local i=0 f
  for f in "$@"; do
    if ((replaces[i])); then
      cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$i.tmp"
      sync "$WORK/floor/$i.tmp"
      mv -f "$WORK/floor/$i.tmp" "$WORK/floor/$i"
    else
      cp --reflink=never --preserve=mode,timestamps "$f" "$WORK/floor/$i.new"
      sync "$WORK/floor/$i.new"
    fi
    i=$((i + 1))
  done
}
hash_one_thread() { openssl dgst -sha256 "$@" > /dev/null; }
hash_parallel() {  # ARCHIVE TARGET...: the archive alone, as the job checks it; then the targets together
  openssl dgst -sha256 "$1" > /dev/null
  shift
  stat -c '%s %n' "$@" | sort -rn | cut -d' ' -f2- | tr '\n' '\0' \
    | xargs -0 -r -n 1 -P "$HASH_THREADS" openssl dgst -sha256 > /dev/null
}

# floor: every part after a sync, so that none meets the write-back of what
# ran before it.
floor() {
  mkdir -p "$WORK/floor"
  local cp_s sha1_s sha_s replace_s durable_s
  sync; cp_s=$(elapsed copy_each "${copied[@]}")
  sync; sha1_s=$(elapsed hash_one_thread "${hashed[@]}")
  sync; sha_s=$(elapsed hash_parallel "${hashed[@]}")
  rm -rf "$WORK/floor"; mkdir -p "$WORK/floor"
  sync; replace_s=$(elapsed copy_each_safely "${copied[@]}")
  rm -rf "$WORK/floor"; mkdir -p "$WORK/floor"
  sync; durable_s=$(elapsed copy_each_durably "${copied[@]}")
  rm -rf "$WORK/floor"
  echo "floor_cp $cp_s floor_sha_one_thread $sha1_s floor_sha $sha_s floor_replace $replace_s floor_durable $durable_s"
}

# run_case NAME TREE VERSION ORDER: one run of the job and its floor, each
# after a sync, ours first when ORDER is 0, the floor first otherwise;
# appended to $WORK/NAME. Run first, the floor works on the files as they are
# before the job: the same files, short of the few kilobytes the patcher adds.
run_case() {
  local name=$1 tree=$2 game=$WORK/game order=$4
  local -a copied=() replaces=() hashed=("$WORK/root/$tree/$3/patch.zip")
  for t in "${TARGETS[@]}"; do
    # The first installation copies each target to a new backup and the new
    # file over it; an update copies only the new file over it.
    if [[ ! -f $game/${t%data.win}data.orig.win ]]; then copied+=("$game/$t"); replaces+=(0); fi
    copied+=("$game/$t"); replaces+=(1)
    hashed+=("$game/$t")
  done
  local floor_fields
  if ((order == 0)); then
    sync; "$BENCH" "$game" "$BASE/$tree/versions" "$BASE/$tree/" > "$WORK/steps"
    floor_fields=$(floor)
  else
    floor_fields=$(floor)
    sync; "$BENCH" "$game" "$BASE/$tree/versions" "$BASE/$tree/" > "$WORK/steps"
  fi
  { tr '\n' ' ' < "$WORK/steps"; echo "$floor_fields order $order"; } >> "$WORK/$name"
}

for ((round = 0; round < ROUNDS; round++)); do
  echo "round $((round + 1)) of $ROUNDS: installation, then update ..."
  rm -rf "$WORK/game"
  cp -r --reflink=never "$PRISTINE" "$WORK/game"
  mkdir -p "$WORK/game/velmora_update/bin/win"
  cp "$BUILD/tools/sample-patcher/sample-patcher" "$WORK/game/velmora_update/bin/win/Weftpatch.exe"
  export VELMORA_INI_PATH=$WORK/velmora_updater.ini
  rm -f "$VELMORA_INI_PATH"
  # Each case swaps its order from round to round, and the two cases of a
  # round run in opposite orders.
  run_case install first 1.0 $((round % 2))
  run_case update second 2.0 $(((round + 1) % 2))
done

python3 - "$WORK" "$HASH_THREADS" <<'PY'
import statistics, sys
work, threads = sys.argv[1], sys.argv[2]
ours_steps = ["check", "download", "verify", "unpack", "copies", "install", "record", "baseline"]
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
    # A step that a run did not report fails the benchmark: counted as 0 s
    # it would make ours look faster than it is.
    needed = ours_steps + apart + ["floor_cp", "floor_sha", "floor_sha_one_thread", "floor_replace", "floor_durable"]
    for i, row in enumerate(rows, 1):
        missing = [k for k in needed if k not in row]
        if missing:
            sys.exit(f"{name}: run {i} reported no time for: {', '.join(missing)}")
    med = lambda key: statistics.median(r[key] for r in rows)
    ours_of = lambda r: sum(r[s] for s in ours_steps)
    ours = statistics.median(ours_of(r) for r in rows)
    # The floor hashes as our baseline does, one file per core; the figures
    # of a floor that hashes on one thread (as it did before) stand beside.
    floor = statistics.median(r["floor_cp"] + r["floor_sha"] for r in rows)
    floor_1t = statistics.median(r["floor_cp"] + r["floor_sha_one_thread"] for r in rows)
    safe = statistics.median(r["floor_replace"] + r["floor_sha"] for r in rows)
    safe_1t = statistics.median(r["floor_replace"] + r["floor_sha_one_thread"] for r in rows)
    durable = statistics.median(r["floor_durable"] + r["floor_sha"] for r in rows)
    print(f"\n{name} ({len(rows)} run{'s' if len(rows) > 1 else ''}, medians in seconds)")
    for s in ours_steps:
        print(f"  {s:10} {med(s):7.3f}")
    print(f"  {'ours':10} {ours:7.3f}   floor {floor:.3f} (cp {med('floor_cp'):.3f} + openssl dgst on"
          f" {threads} threads {med('floor_sha'):.3f})   ours / floor {ours / floor:.2f}")
    print(f"  {'':10} {'':7}   floor with safe replacement {safe:.3f} (cp + rename over {med('floor_replace'):.3f}"
          f" + openssl dgst on {threads} threads)   ours / that floor {ours / safe:.2f}")
    print(f"  {'':10} {'':7}   durable floor {durable:.3f} (cp + fsync + rename over {med('floor_durable'):.3f}"
          f" + openssl dgst on {threads} threads)   ours / that floor {ours / durable:.2f}")
    print(f"  {'':10} {'':7}   as before, openssl dgst on one thread ({med('floor_sha_one_thread'):.3f}):"
          f" floor {floor_1t:.3f}, ours / floor {ours / floor_1t:.2f}; safe floor {safe_1t:.3f},"
          f" ours / that floor {ours / safe_1t:.2f}")
    print("  apart: " + ", ".join(f"{s} {med(s):.3f}" for s in apart))
    # o: ours ran first, f: the floor ran first.
    print("  each run, ours / floor: " + " ".join(
        f"{'of'[int(r['order'])]}:{ours_of(r):.2f}/{r['floor_cp'] + r['floor_sha']:.2f}" for r in rows))
    ratio_lines.append(f"ratio update_{name}_floor {floor / ours:.2f}")
    ratio_lines.append(f"ratio update_{name}_safe_floor {safe / ours:.2f}")
    ratio_lines.append(f"ratio update_{name}_durable_floor {durable / ours:.2f}")
    ratio_lines.append(f"ratio update_{name}_floor_one_thread_hash {floor_1t / ours:.2f}")
    ratio_lines.append(f"ratio update_{name}_safe_floor_one_thread_hash {safe_1t / ours:.2f}")
print()
print("\n".join(ratio_lines))
PY
