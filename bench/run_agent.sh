#!/usr/bin/env bash
# Watch-agent benchmark (not part of the test run): the agent's cycle at rest
# on a game folder of real size (five data files, 100 to 500 MiB, made once
# and kept in build/bench-agent), first with the game not running, then with
# a process named like the game. The process list is the system's pgrep.
# Prints "agent <name> <value> <unit>" lines (see bench/agent_bench.cpp).
#   bench/run_agent.sh [cycles]          SIZES_MIB="100 200 300 400 500" by default
# Goals: 0 data bytes read per unchanged cycle, under 2 ms CPU per cycle
# without the process list, no RSS growth over 1,000 cycles.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
CYCLES=${1:-1000}
read -r -a SIZES <<< "${SIZES_MIB:-100 200 300 400 500}"
((${#SIZES[@]} == 5)) || { echo "SIZES_MIB needs five sizes" >&2; exit 2; }
BUILD=$ROOT/build/bench-agent
source "$ROOT/bench/common.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
command -v pgrep > /dev/null || { echo "missing pgrep: run scripts/setup.sh" >&2; exit 1; }

bench_build "$BUILD" agent_bench
BENCH=$BUILD/bench/agent_bench

# The game folder: the Windows layout (Linux takes it), the translation marker
# near the end of the chapter-select file so that its first read is whole.
GAME=$BUILD/game-$(IFS=-; echo "${SIZES[*]}")
make_game_folder "$GAME" "${SIZES[@]}" -- velmora_translation_version

WORK=$(mktemp -d "$BUILD/run.XXXXXX")
GAME_PID=
cleanup() {
  [[ -n $GAME_PID ]] && kill "$GAME_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export VELMORA_INI_PATH=$WORK/velmora_updater.ini
printf '[VELMORA]\nvel_version = 1.0\n' > "$VELMORA_INI_PATH"
rm -rf "$GAME/velmora_update"

# pgrep warns on every call that "deltarune_original.exe" is longer than a
# Linux process name can be (15 bytes): that name cannot match here.
quiet_pgrep() { grep -v -e "^pgrep: pattern that searches" -e "^Try .pgrep -f" >&2 || true; }
"$BENCH" "$GAME" idle "$CYCLES" 2> >(quiet_pgrep)
# A process named like the game: pgrep -x finds it, nothing else looks at it.
cp "$(command -v sleep)" "$WORK/DELTARUNE.exe"
"$WORK/DELTARUNE.exe" 3600 &
GAME_PID=$!
"$BENCH" "$GAME" running "$CYCLES" 2> >(quiet_pgrep)
