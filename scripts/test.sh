#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs the whole
# suite five ways: a plain Debug build, AddressSanitizer + UndefinedBehavior-
# Sanitizer, ThreadSanitizer on the code without Qt, the whole product with
# its window cross-built with MinGW-w64 (Release, as players get it) and run
# under Wine as a Russian Windows (code page 1251, Cyrillic profile and game
# folders), and a short run of every fuzz harness. Any failure fails it: a
# stage whose build fails or that registers no tests fails, and so does one
# whose tests outrun the stage's budget, or in which a suite ran fewer cases
# than it defines (scripts/suite-cases.py). After each stage's closing line
# come its skipped tests with their reasons and its cases per suite.
#   scripts/test.sh [stage...]   stages: debug asan tsan fuzz windows (default: all, in this
#                                order: the Windows stage last, as its libraries build meanwhile)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

stages=("$@")
((${#stages[@]})) || stages=(debug asan tsan fuzz windows)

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

# Every step is checked here, not by set -e: a caller that tests the result
# (`build_and_test ... || status=$?`) turns set -e off inside the function.
build_and_test() {  # name, cmake args...
  local name=$1; shift
  local dir="$ROOT/build/$name" status=0
  cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; echo "=== $name: configuring failed" >&2; return 1; }
  cmake --build "$dir" -j "$JOBS" || { echo "=== $name: the build failed" >&2; return 1; }
  if [[ $name == debug ]]; then
    # The benchmarks are built, not run, so that none of them rots.
    cmake --build "$dir" -j "$JOBS" --target velmora_benchmarks \
      || { echo "=== $name: the benchmarks' build failed" >&2; return 1; }
  fi
  defined_cases || return 1
  # Each test has its own limit (TIMEOUT, see tests/CMakeLists.txt); the
  # stage as a whole has its budget.
  (cd "$dir" && python3 "$ROOT/scripts/stage-budget.py" "$STAGE_BUDGET" \
     ctest --output-on-failure --no-tests=error -j "$JOBS") || status=$?
  if ((status == 124)); then
    # CTest was stopped: it wrote no log of the run to count from.
    echo "=== $name: the stage's budget of $STAGE_BUDGET s is spent; its cases are not counted" >&2
    return "$status"
  fi
  python3 "$ROOT/scripts/skipped-tests.py" "$dir" || true
  python3 "$ROOT/scripts/suite-cases.py" check "$dir" "$ROOT/build/suite-cases.json" "$name" \
    "$ROOT/tests/ruled-out-cases.txt" || { ((status)) || status=1; }
  return "$status"
}

# The cases that each suite defines: the debug build's list (its GoogleTest
# listings and Qt Test functions), made once per run, after the debug
# build; a run without the debug stage builds the debug tree for it (its
# tests do not run).
cases_listed=0
defined_cases() {
  ((cases_listed)) && return 0
  local dir="$ROOT/build/debug"
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug > "$dir.configure.log" 2>&1 \
      || { cat "$dir.configure.log"; echo "=== debug (for the list of cases): configuring failed" >&2; return 1; }
  fi
  cmake --build "$dir" -j "$JOBS" > "$dir.list-build.log" 2>&1 \
    || { tail -n 50 "$dir.list-build.log"; echo "=== debug (for the list of cases): the build failed" >&2; return 1; }
  python3 "$ROOT/scripts/suite-cases.py" list "$dir" "$ROOT/build/suite-cases.json" \
    || { echo "=== the cases of the debug build could not be listed" >&2; return 1; }
  cases_listed=1
}

mkdir -p build
begin setup; scripts/setup.sh; end setup

# The MinGW libraries (scripts/mingw-deps.sh) take the longest to build on a
# machine that has not cached them. They build from the start, at the lowest
# priority, on the cores that the stages before the Windows one leave idle:
# those stages' tests spend much of their time waiting on processes, servers
# and timers. The Windows stage waits for them.
deps_pid=
deps_log="$ROOT/build/mingw-deps.log"
if [[ " ${stages[*]} " == *" windows "* ]]; then
  # setsid makes it the leader of its own group, so that an early end stops
  # it all. A new session is also a new scheduling group where the kernel
  # groups by session (autogroup): the group, not only its processes, gets
  # the lowest priority, or it takes half of the machine from the stages.
  VERSIONS_FILE="$ROOT/build/mingw-versions.tsv" OUT_FILE="$ROOT/build/mingw-prefixes" \
    setsid bash -c '[[ -w /proc/self/autogroup ]] && echo 19 > /proc/self/autogroup; exec nice -n 19 "$0"' \
    scripts/mingw-deps.sh > "$deps_log" 2>&1 &
  deps_pid=$!
  trap '[[ -n $deps_pid ]] && kill -- "-$deps_pid" 2>/dev/null; true' EXIT
fi

for stage in "${stages[@]}"; do
  case $stage in
    debug)
      begin "debug build and tests"
      STAGE_BUDGET=600 build_and_test debug -DCMAKE_BUILD_TYPE=Debug
      end "debug" ;;
    asan)
      begin "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp" \
      STAGE_BUDGET=900 \
        build_and_test asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
          -DVELMORA_SANITIZE=address,undefined
      end "asan" ;;
    tsan)
      # Debian's Qt is not instrumented: ThreadSanitizer covers the code without Qt.
      begin "ThreadSanitizer build and tests (no Qt)"
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" STAGE_BUDGET=900 \
        build_and_test tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
          -DVELMORA_SANITIZE=thread -DVELMORA_WITH_GUI=OFF
      end "tsan" ;;
    windows)
      # The whole product for Windows, window included, and the same suites
      # as the debug stage, as Windows programs: the libraries (Qt included)
      # come from scripts/mingw-deps.sh (built once per machine, then cached).
      begin "Windows build (MinGW-w64, Release) and its tests under Wine"
      deps_status=0
      wait "$deps_pid" || deps_status=$?
      deps_pid=
      cat "$deps_log"
      ((deps_status == 0)) || { echo "=== windows: the MinGW libraries could not be built" >&2; exit 1; }
      prefixes=$(cat "$ROOT/build/mingw-prefixes")
      status=0
      scripts/wine-stage.sh start || exit 1
      # shellcheck disable=SC1091
      source "$ROOT/build/wine-stage.env"
      STAGE_BUDGET=1800 build_and_test mingw -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DVELMORA_MINGW_PREFIXES="$prefixes" -DVELMORA_MINGW_VERSIONS="$ROOT/build/mingw-versions.tsv" || status=$?
      scripts/wine-stage.sh stop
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
