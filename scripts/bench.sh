#!/usr/bin/env bash
# All benchmarks (not part of the test run): the release channel against curl
# and openssl, archive unpacking against bsdtar and unzip, the whole update
# against its floor (cp and openssl on the same bytes), the watch agent at
# rest, and the rewrite of a large settings file against its 50 ms goal. Each builds its own Release tree and prints what it measured; the
# ratios (reference tool's time / ours, so above 1 means faster) are repeated
# at the end, one "ratio <case> <value>" line each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
# Medians of several runs: single runs on a shared machine swing widely.
RUNS=${RUNS:-5} bench/run_release_channel.sh | tee -a "$LOG"
bench/run_extract.sh | tee -a "$LOG"
bench/run_update.sh "${UPDATE_ROUNDS:-3}" | tee -a "$LOG"
bench/run_agent.sh | tee -a "$LOG"
bench/run_settings.sh | tee -a "$LOG"
echo
grep '^ratio ' "$LOG"
