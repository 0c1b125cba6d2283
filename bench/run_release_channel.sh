#!/usr/bin/env bash
# Release-channel benchmarks (not part of the test run):
#   download_file over loopback HTTP and HTTPS against `curl -o`, both fetching
#   the same file from the same server (tests/support/builds_server.py);
#   sha256_file against `openssl dgst -sha256` on the same file.
# The server's own ceiling is measured too (curl writing to /dev/null): when
# the reference already reaches it, no client can get further ahead.
# Runs alternate between ours and the reference tool (the order flips every
# round), since this machine's speed drifts; the medians and their ratios are
# printed, with peak memory (max RSS) from /usr/bin/time.
#   bench/run_release_channel.sh            RUNS=3 SIZE_MIB=1024 by default
# Targets: throughput ratio >= 1.0; download peak RSS <= curl's + 4 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-3}
SIZE_MIB=${SIZE_MIB:-1024}
BUILD=$ROOT/build/bench
source "$ROOT/bench/common.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"

bench_build "$BUILD" release_channel_bench
BENCH=$BUILD/bench/release_channel_bench

WORK=$(mktemp -d "$BUILD/run.XXXXXX")
SERVER_PIDS=()
cleanup() {
  for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/root"
echo "making a ${SIZE_MIB} MiB file ..."
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/root/big.bin"

# A per-run test CA and a server certificate for 127.0.0.1.
make_test_ca "$WORK"

start_server() {  # port variable, extra args...
  local var=$1; shift
  local id=$RANDOM
  mkfifo "$WORK/in.$id" "$WORK/port.$id"
  python3 "$ROOT/tests/support/builds_server.py" --root "$WORK/root" "$@" < "$WORK/in.$id" > "$WORK/port.$id" &
  SERVER_PIDS+=($!)
  # The server ends when its standard input closes, that is when this script ends.
  local fd
  exec {fd}> "$WORK/in.$id"
  read -r "${var?}" < "$WORK/port.$id"
}
start_server HTTP_PORT
start_server HTTPS_PORT --cert "$WORK/server.pem" --key "$WORK/server.key"

# measure NAME CMD...: appends "seconds max_rss_kib" to $WORK/NAME. Each run
# starts with nothing waiting to be written, so that no run pays for the
# write-back of the one before it.
measure() {
  local name=$1; shift
  sync
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" > "$WORK/stdout.$name"
  cat "$WORK/time" >> "$WORK/$name"
}

DEST=$WORK/out.bin
fetched() {  # who: the downloaded file must be the served one, in every run
  cmp -s "$DEST" "$WORK/root/big.bin" || { echo "$1: wrong content"; exit 1; }
  rm -f "$DEST"
}
download_case() {  # case, url, curl options...
  local name=$1 url=$2; shift 2
  dl_ours() { SSL_CERT_FILE=$WORK/ca.pem measure "$name.ours" "$BENCH" download "$url" "$DEST"; fetched ours; }
  dl_ref() { measure "$name.ref" curl -sS "$@" -o "$DEST" "$url"; fetched curl; }
  for ((i = 0; i < RUNS; i++)); do
    if ((i % 2 == 0)); then dl_ours; dl_ref "$@"; else dl_ref "$@"; dl_ours; fi
  done
}

sha_case() {
  cat "$WORK/root/big.bin" > /dev/null  # both read from the page cache
  local expected
  expected=$(sha256sum "$WORK/root/big.bin" | cut -d' ' -f1)
  sha_ours() {
    measure sha.ours "$BENCH" sha256 "$WORK/root/big.bin"
    [[ $(cat "$WORK/stdout.sha.ours") == "$expected" ]] || { echo "ours: wrong sha256"; exit 1; }
  }
  sha_ref() {
    measure sha.ref openssl dgst -sha256 "$WORK/root/big.bin"
    [[ $(awk '{print $NF}' "$WORK/stdout.sha.ref") == "$expected" ]] || { echo "openssl: wrong sha256"; exit 1; }
  }
  for ((i = 0; i < RUNS; i++)); do
    if ((i % 2 == 0)); then sha_ours; sha_ref; else sha_ref; sha_ours; fi
  done
}

echo "download over HTTP ($RUNS runs each) ..."
download_case http "http://127.0.0.1:$HTTP_PORT/big.bin"
echo "download over HTTPS ($RUNS runs each) ..."
download_case https "https://127.0.0.1:$HTTPS_PORT/big.bin" --cacert "$WORK/ca.pem"
# What the server itself can send: curl writing nowhere, over each scheme.
# Neither client can go faster than this.
ceiling_case() {  # case, url, curl options...
  local name=$1 url=$2; shift 2
  for ((i = 0; i < RUNS; i++)); do measure "$name.ceiling" curl -sS "$@" -o /dev/null "$url"; done
}
echo "server ceiling ($RUNS runs each) ..."
ceiling_case http "http://127.0.0.1:$HTTP_PORT/big.bin"
ceiling_case https "https://127.0.0.1:$HTTPS_PORT/big.bin" --cacert "$WORK/ca.pem"
echo "sha256 ($RUNS runs each) ..."
sha_case

python3 - "$WORK" "$SIZE_MIB" <<'EOF'
import statistics, sys
work, size = sys.argv[1], float(sys.argv[2])
def load(name):
    rows = [l.split() for l in open(f"{work}/{name}") if l.strip()]
    return [float(r[0]) for r in rows], [int(r[1]) for r in rows]
cases = [("download HTTP", "http", "curl -o"), ("download HTTPS", "https", "curl -o"),
         ("sha256_file", "sha", "openssl dgst")]
ratio_names = {"http": "download_http", "https": "download_https", "sha": "sha256_file"}
ratio_lines = []
print()
print(f"{'case':16} {'ours MiB/s':>11} {'ref MiB/s':>10} {'ratio':>6} {'ours RSS':>9} {'ref RSS':>8} {'RSS diff':>9}  reference")
for label, key, ref_name in cases:
    ot, om = load(f"{key}.ours")
    rt, rm = load(f"{key}.ref")
    ours = size / max(statistics.median(ot), 0.001)
    ref = size / max(statistics.median(rt), 0.001)
    ratio_lines.append(f"ratio {ratio_names[key]} {ours / ref:.2f}")
    print(f"{label:16} {ours:11.0f} {ref:10.0f} {ours / ref:6.2f} {max(om)/1024:7.1f}Mi {max(rm)/1024:6.1f}Mi "
          f"{(max(om) - max(rm))/1024:+7.1f}Mi  {ref_name}")
for label, key in (("download HTTP", "http"), ("download HTTPS", "https")):
    ct, _ = load(f"{key}.ceiling")
    ceiling = size / max(statistics.median(ct), 0.001)
    print(f"{label}: the server's ceiling (curl -o /dev/null) {ceiling:.0f} MiB/s; the best ratio it allows here "
          f"{ceiling / (size / max(statistics.median(load(f'{key}.ref')[0]), 0.001)):.2f}")
print(f"\n{size:.0f} MiB per run; throughput from the median of the runs' wall times, RSS the peak over the runs.")
for label, key, _ in cases:
    print(f"  {label}: ours " + " ".join(f"{t:.2f}s" for t in load(f"{key}.ours")[0]) +
          " | reference " + " ".join(f"{t:.2f}s" for t in load(f"{key}.ref")[0]))
print()
print("\n".join(ratio_lines))
EOF
