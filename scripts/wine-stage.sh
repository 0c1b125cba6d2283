#!/usr/bin/env bash
# Sets up and tears down what the Windows programs of a stage (tests, demo,
# page renderer) run in: one Wine prefix, booted before the first program
# starts, one wineserver that stays up for the whole stage with the prefix's
# services (so no program races a server or services that are starting or
# shutting down, and no service holds a program's output open), and one
# virtual display when there is no display.
#   scripts/wine-stage.sh start   writes build/wine-stage.env to be sourced
#   scripts/wine-stage.sh stop    ends the wineserver and the display
#   VELMORA_WINE_SCREEN=WxH   the virtual display's size (default 1024x768)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ENV_FILE="$ROOT/build/wine-stage.env"
PREFIX="${VELMORA_WINEPREFIX:-$ROOT/build/wineprefix}"
WINESERVER=/usr/lib/wine/wineserver

# Whether the desktop process of this prefix runs.
desktop_up() {
  local pid
  for pid in $(pgrep -f 'explorer\.exe /desktop'); do
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$PREFIX" && return 0
  done
  return 1
}

case "${1:-}" in
  start)
    mkdir -p "$ROOT/build"
    display="${DISPLAY:-}" xvfb_pid=""
    if [[ -z "$display" ]]; then
      display_file="$ROOT/build/xvfb-display"
      : > "$display_file"
      # -noreset: the display must stay as it is when its last client leaves.
      setsid Xvfb -displayfd 3 -screen 0 "${VELMORA_WINE_SCREEN:-1024x768}x24" -noreset -nolisten tcp 3>"$display_file" \
        >/dev/null 2>&1 < /dev/null &
      xvfb_pid=$!
      for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
      [[ -s "$display_file" ]] || { echo "wine-stage: Xvfb did not start" >&2; exit 1; }
      display=":$(head -n 1 "$display_file")"
    fi
    cat > "$ENV_FILE" <<ENV
export DISPLAY='$display'
export VELMORA_WINEPREFIX='$PREFIX'
export VELMORA_TEST_LOCALAPPDATA='C:\\Users\\Игрок\\AppData\\Local'
export VELMORA_TEST_TEMP='C:\\Игры\\DELTARUNE & co\\temp'
VELMORA_STAGE_XVFB_PID='$xvfb_pid'
ENV
    export DISPLAY="$display" VELMORA_WINEPREFIX="$PREFIX"
    started=$SECONDS
    # The server first, kept for the whole stage; then the prefix's boot,
    # whose services (services.exe, winedevice.exe, plugplay.exe, ...) stay up
    # with it. Started any later, by a test's first program, those services
    # would inherit that test's output pipe and keep it open, so that CTest
    # (or ninja) waits for the end of a program that has long ended.
    # The server runs in the prefix's folder, so that comes first on a new clone.
    mkdir -p "$PREFIX"
    WINEPREFIX="$PREFIX" "$WINESERVER" -p </dev/null >/dev/null 2>"$ROOT/build/wineserver.log" \
      || { cat "$ROOT/build/wineserver.log" >&2; echo "wine-stage: the wineserver did not start" >&2; exit 1; }
    scripts/wine-run.sh wineboot --init </dev/null >/dev/null 2>&1 || true
    # Windows unmanaged by a window manager (there is none on the virtual
    # display): with managed ones, Wine waits 2 s for a window manager at
    # every hide of a window, and the window tests would measure that wait.
    scripts/wine-run.sh reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 \
      || { echo "wine-stage: cannot set the X11 driver's Managed value" >&2; exit 1; }
    # No debugger for a program that crashes: Wine's winedbg, started for one,
    # never got going here (seen: one thread waiting on a pipe for good), so
    # a crash held its test until the time-out. Without one the program ends
    # at once with the exception's code, after Wine's line "Unhandled page
    # fault ... at address ..." (an address to look up with addr2line).
    scripts/wine-run.sh reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
      </dev/null >/dev/null 2>&1 || { echo "wine-stage: cannot turn off the crash debugger" >&2; exit 1; }
    # The desktop. Its process (explorer.exe /desktop) is started by the
    # first program that needs the desktop window, a console's window for one,
    # and inherits that program's standard error: under CTest, a test's
    # output pipe. It then stays up for as long as any program is on the
    # desktop, and CTest waited that long for the test to end: the patcher
    # tests, whose patcher runs in a console of its own, ended 30 s to 5 min
    # after their last line. Started here, it holds no pipe of a test, and a
    # program that stays on the desktop keeps it up until the stage ends.
    holder="$ROOT/build/wine-desktop.exe"
    [[ "$holder" -nt "$ROOT/scripts/wine-desktop.c" ]] \
      || x86_64-w64-mingw32-gcc-posix -O1 -mwindows -o "$holder" "$ROOT/scripts/wine-desktop.c" \
      || { echo "wine-stage: cannot build the desktop holder" >&2; exit 1; }
    setsid scripts/wine-run.sh "$holder" </dev/null >/dev/null 2>&1 &
    for _ in $(seq 150); do desktop_up && break; sleep 0.1; done
    desktop_up || { echo "wine-stage: the desktop did not start" >&2; exit 1; }
    echo "Wine prefix ready in $((SECONDS - started)) s (display $display)"
    ;;
  stop)
    [[ -f "$ENV_FILE" ]] || exit 0
    # shellcheck disable=SC1090
    source "$ENV_FILE"
    WINEPREFIX="$VELMORA_WINEPREFIX" "$WINESERVER" -k 2>/dev/null || true
    if [[ -n "$VELMORA_STAGE_XVFB_PID" ]]; then kill "$VELMORA_STAGE_XVFB_PID" 2>/dev/null || true; fi
    rm -f "$ENV_FILE"
    ;;
  *) echo "usage: scripts/wine-stage.sh start|stop" >&2; exit 2 ;;
esac
