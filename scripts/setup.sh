#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the Windows checks,
# the demo and the benchmarks need. Idempotent: when everything is present it
# returns after one dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-translations-l10n libcurl4-openssl-dev libssl-dev openssl libzip-dev zipcmp zipmerge ziptool
  nlohmann-json3-dev libcli11-dev googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev lld
  xvfb xauth x11-apps xdotool imagemagick fonts-dejavu-core
  # a screen-reader client (AT-SPI) for the accessibility check of the pages
  python3-pyatspi at-spi2-core dbus-daemon
  # wine64-preloader (only suggested by wine64) takes Wine's fixed addresses before anything of the
  # host can: without it, a Windows program now and then failed to start ("failed to map the shared
  # user data") when the randomly placed heap of Wine's loader covered the shared user data.
  g++-mingw-w64-x86-64-posix wine64 wine64-preloader fonts-wine libz-mingw-w64-dev dpkg-dev locales
  python3 curl unzip zip libarchive-tools time libxml2-utils procps
  # Authenticode signing of the package, with a key in a file or on a token (tested on a software token)
  osslsigncode softhsm2 libengine-pkcs11-openssl
)

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# Wine names files with Cyrillic letters only when the host knows the locale
# the Windows stage runs in.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
    echo "setup: generating the locale ru_RU.UTF-8"
    $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages present"
  ensure_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_locale
