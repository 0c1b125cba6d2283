#!/usr/bin/env bash
# Runs every libFuzzer harness of fuzz/ for SECONDS each (default 60) and
# exits non-zero when any of them finds something.
#   scripts/fuzz.sh [SECONDS]
# The harnesses are built with clang, libFuzzer, AddressSanitizer and UBSan in
# build/fuzz. Each starts from its seed corpus in fuzz/corpus/<name> (read
# only) plus what earlier runs found in build/fuzz/corpus/<name>; a crash, a
# leak, a time-out or an out-of-memory leaves its input in
# build/fuzz/findings/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-60}
[[ $SECONDS_EACH =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
BUILD="$ROOT/build/fuzz"
HARNESSES=(settings_fuzz versions_fuzz archive_fuzz archive_bytes_fuzz agent_state_fuzz)

mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_FUZZ=ON -DVELMORA_WITH_GUI=OFF -DBUILD_TESTING=OFF \
  > "$BUILD.configure.log" 2>&1 || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" --target "${HARNESSES[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for name in "${HARNESSES[@]}"; do
  seeds="$ROOT/fuzz/corpus/${name%_fuzz}"
  corpus="$BUILD/corpus/${name%_fuzz}"
  findings="$BUILD/findings/${name%_fuzz}"
  mkdir -p "$corpus" "$findings"
  work=$(mktemp -d)
  echo "=== $name: ${SECONDS_EACH} s"
  # The harnesses make their scratch folders in TMPDIR; the run's own goes
  # with it.
  if (cd "$work" && TMPDIR="$work" "$BUILD/fuzz/$name" -max_total_time="$SECONDS_EACH" -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" \
        > "$BUILD/$name.log" 2>&1); then
    grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done)" "$BUILD/$name.log" || true
  else
    echo "FOUND: $name (see $BUILD/$name.log and $findings/)"
    tail -40 "$BUILD/$name.log"
    failed+=("$name")
  fi
  rm -rf "$work"
done
if ((${#failed[@]})); then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing found nothing in ${#HARNESSES[@]} harnesses, ${SECONDS_EACH} s each"
