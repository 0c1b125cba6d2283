#!/usr/bin/env bash
# Runs a Windows test executable under Wine in a throwaway prefix of this build.
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX="${VELMORA_WINEPREFIX:-${TMPDIR:-/tmp}/velmora-wine}"
export WINEDLLOVERRIDES="mscoree,mshtml="
exec /usr/lib/wine/wine64 "$@"
