#!/usr/bin/env bash
# Unpacking benchmark: safe_extract against bsdtar and unzip (see
# bench/extract_bench.cpp). Release build in build/bench-extract; the test
# archives (about 1.3 GB) are made once and kept there.
#   bench/run_extract.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source "$ROOT/bench/common.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
for tool in /usr/bin/bsdtar /usr/bin/unzip; do
  [[ -x $tool ]] || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done
dir="$ROOT/build/bench-extract"
bench_build "$dir" extract_bench
"$dir/bench/extract_bench" "$dir/work" "${1:-5}" | tee "$dir/ratios.log" | grep -v '^ratio '
# Peak memory of one safe_extract of each archive (goal: under 64 MiB).
for name in big-deflated big-stored small; do
  rm -rf "$dir/work/out"
  /usr/bin/time -f "%M" -o "$dir/rss" "$dir/bench/extract_bench" --once "$dir/work/archives/$name.zip" "$dir/work/out"
  echo "safe_extract $name: peak RSS $(( $(cat "$dir/rss") / 1024 )) MiB"
done
rm -rf "$dir/work/out"
echo
grep '^ratio ' "$dir/ratios.log"
