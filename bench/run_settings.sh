#!/usr/bin/env bash
# Settings file benchmark (not part of the test run): one rewrite of a 2 MB
# settings file of 30,000 keys in a Release build (build/bench-settings).
# Goal: under 50 ms; the "ratio" line is 50 ms over the median (above 1: met).
#   bench/run_settings.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build/bench-settings
source "$ROOT/bench/common.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
bench_build "$BUILD" settings_bench
WORK=$(mktemp -d "$BUILD/run.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/settings_bench" "$WORK" "${1:-21}"
