#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the Windows checks,
# the demo and the benchmarks need. Idempotent: when everything is present it
# returns after one dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev libcurl4-openssl-dev libssl-dev openssl libzip-dev zipcmp zipmerge ziptool
  nlohmann-json3-dev libcli11-dev googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps xdotool imagemagick fonts-dejavu-core
  g++-mingw-w64-x86-64-posix wine64
  python3 curl unzip zip libarchive-tools time
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
