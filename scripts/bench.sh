#!/usr/bin/env bash
# All benchmarks (not part of the test run): the release channel against curl
# and openssl, and archive unpacking against bsdtar and unzip. Each builds its
# own Release tree and prints the ratios it measured.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
bench/run_release_channel.sh
bench/run_extract.sh
