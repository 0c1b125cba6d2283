#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs the whole
# suite four ways: a plain Debug build, AddressSanitizer + UndefinedBehavior-
# Sanitizer, ThreadSanitizer on the code without Qt, everything but the
# window cross-built with MinGW-w64 and run under Wine as a Russian Windows
# (code page 1251, Cyrillic profile and game folders), and a short run of
# every fuzz harness. Any failure fails it.
#   scripts/test.sh [stage...]   stages: debug asan tsan windows fuzz (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

stages=("$@")
((${#stages[@]})) || stages=(debug asan tsan windows fuzz)

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths below the tree are hashed relative to it, so clones and worktrees share hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
JOBS=$(nproc)

stage_start=0
begin() { stage_start=$SECONDS; echo; echo "=== $1"; }
end() { echo "=== $1 done in $((SECONDS - stage_start)) s"; }

build_and_test() {  # name, cmake args...
  local name=$1; shift
  local dir="$ROOT/build/$name"
  cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 300 "${CTEST_EXTRA[@]}")
}
CTEST_EXTRA=()

mkdir -p build
begin setup; scripts/setup.sh; end setup

for stage in "${stages[@]}"; do
  case $stage in
    debug)
      begin "debug build and tests"
      build_and_test debug -DCMAKE_BUILD_TYPE=Debug
      end "debug" ;;
    asan)
      begin "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp" \
        build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
          -DVELMORA_SANITIZE=address,undefined
      end "asan" ;;
    tsan)
      # Debian's Qt is not instrumented: ThreadSanitizer covers the code without Qt.
      begin "ThreadSanitizer build and tests (no Qt)"
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        build_and_test tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
          -DVELMORA_SANITIZE=thread -DVELMORA_WITH_GUI=OFF
      end "tsan" ;;
    windows)
      # The same suites as the tsan stage, as Windows programs: the libraries
      # come from scripts/mingw-deps.sh (built once per machine, then cached).
      begin "Windows build without the window (MinGW-w64), its tests under Wine"
      OUT_FILE="$ROOT/build/mingw-prefixes" scripts/mingw-deps.sh
      prefixes=$(cat "$ROOT/build/mingw-prefixes")
      export VELMORA_WINEPREFIX="$ROOT/build/wineprefix"
      export VELMORA_TEST_LOCALAPPDATA='C:\Users\Игрок\AppData\Local'
      export VELMORA_TEST_TEMP='C:\Игры\DELTARUNE & co\temp'
      xvfb_pid=""
      if [[ -z "${DISPLAY:-}" ]]; then  # one virtual display for the whole stage
        display_file="$ROOT/build/xvfb-display"
        : > "$display_file"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$display_file" 2>/dev/null &
        xvfb_pid=$!
        for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
        export DISPLAY=":$(head -n 1 "$display_file")"
      fi
      step_start=$SECONDS
      scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true
      echo "Wine prefix ready in $((SECONDS - step_start)) s"
      status=0
      # Wine on a busy machine now and then fails to start a process or
      # leaves the process of a finished test hanging: a test gets a second
      # run here, and one that fails twice fails the stage.
      CTEST_EXTRA=(--repeat until-pass:2)
      build_and_test mingw -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DVELMORA_WITH_GUI=OFF -DVELMORA_MINGW_PREFIXES="$prefixes" || status=$?
      CTEST_EXTRA=()
      WINEPREFIX="$VELMORA_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
      if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; unset DISPLAY; fi
      ((status == 0)) || exit "$status"
      end "windows" ;;
    fuzz)
      # A smoke run: 20 s per harness; scripts/fuzz.sh SECONDS for longer ones.
      begin "libFuzzer harnesses, 20 s each"
      scripts/fuzz.sh 20
      end "fuzz" ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo; echo "all stages passed: ${stages[*]}"
