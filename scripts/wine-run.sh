#!/usr/bin/env bash
# Runs a Windows test executable under Wine in the prefix of this build, as a
# Russian Windows: LC_ALL=ru_RU.UTF-8 gives the ANSI code page 1251 (and needs
# the host locale ru_RU.UTF-8, which scripts/setup.sh generates, so that Wine
# can name files with Cyrillic letters). Windows that the tests open (message
# boxes) need an X display; without one the run goes under a virtual one
# (the test command starts one for the whole stage).
set -euo pipefail
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" "$@"
fi
export LC_ALL="${VELMORA_WINE_LOCALE:-ru_RU.UTF-8}"
# Wine's own errors only: a program that Wine fails to start, or that it
# ends, says so in the test's output.
export WINEDEBUG=${WINEDEBUG:-err+all,fixme-all}
export WINEPREFIX="${VELMORA_WINEPREFIX:-${TMPDIR:-/tmp}/velmora-wine}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Windows programs draw with the Windows platform plugin, the only one the
# static Qt has; the Linux tests' offscreen setting is not theirs.
unset QT_QPA_PLATFORM
exec /usr/lib/wine/wine64 "$@"
