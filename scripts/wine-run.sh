#!/usr/bin/env bash
# Runs a Windows test executable under Wine in a throwaway prefix of this
# build. Windows that the tests open (message boxes) need an X display, so
# without one the run goes under a virtual one.
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
export WINEDEBUG=-all
export WINEPREFIX="${VELMORA_WINEPREFIX:-${TMPDIR:-/tmp}/velmora-wine}"
export WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
