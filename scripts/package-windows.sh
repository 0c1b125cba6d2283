#!/usr/bin/env bash
# Builds the release that players download, in build/package/:
# velmora-updater-<version>-win64.zip (the Windows executable built with the
# release key: Release, stripped, as in the windows test stage; ПРОЧТИ.txt;
# LICENSE; THIRD-PARTY-NOTICES.txt, made from the Debian copyright files of
# what is linked in) and velmora-updater-<version>-win64.zip.sha256.
#
#   scripts/package-windows.sh [SIGNING] [--allow-stale-libraries] [--check-reproducible]
#   SIGNING: --sign-pkcs12 FILE --sign-password-file FILE [--timestamp-url URL]
#        or: --sign-pkcs11-key URI --sign-pkcs11-module FILE --sign-certs FILE
#            --sign-password-file FILE [--timestamp-url URL]
#
# Signing: the executable is signed (Authenticode, osslsigncode) before it is
#     zipped, with the key of a PKCS#12 file or of a hardware token (a
#     PKCS#11 URI such as "pkcs11:token=velmora;object=sign;type=private",
#     the token's module, and the certificate chain in PEM); the signature is
#     verified. The password (the token's PIN) is read from its file, never
#     from the command line.
# --timestamp-url: have the signature time-stamped by this server (needs the
#     network; off unless given).
# --allow-stale-libraries: package even when a newer version of a shipped
#     library is listed by Debian's security suite but could not be built
#     (without it that stops the package); the versions used go into the
#     notices.
# --check-reproducible: after the package, build it a second time from a
#     clone of the same commit in another folder, without ccache, and compare
#     the executables and the zips byte for byte (needs a clean work tree).
#
# The build is reproducible: the same commit gives the same executable and
# zip wherever and whenever it is built (the build in build/package-mingw).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

sign_args=() allow_stale=0 check_reproducible=0
while (($#)); do
  case $1 in
    --sign-pkcs12|--sign-password-file|--sign-pkcs11-module|--sign-certs)
      [[ -f ${2:-} ]] || { echo "package: $1 needs a file that exists" >&2; exit 2; }
      sign_args+=("$1" "$(realpath "$2")"); shift 2 ;;
    --sign-pkcs11-key|--timestamp-url)
      (($# >= 2)) || { echo "package: $1 needs a value" >&2; exit 2; }
      sign_args+=("$1" "$2"); shift 2 ;;
    --allow-stale-libraries) allow_stale=1; shift ;;
    --check-reproducible) check_reproducible=1; shift ;;
    *) echo "package: unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
if ((check_reproducible && ${#sign_args[@]})); then
  echo "package: --check-reproducible compares unsigned builds; sign in a run of its own" >&2; exit 2
fi
if ((check_reproducible)) && [[ -n "$(git status --porcelain)" ]]; then
  echo "package: --check-reproducible builds the commit twice; commit or stash the changes first" >&2; exit 2
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmora-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
# The zip's file times are the commit's. Qt's resource compiler takes the
# times it writes into the executable from SOURCE_DATE_EPOCH: one fixed time
# (1980-01-01), so that a resource compiled for an earlier commit, which an
# incremental build keeps, is the same bytes as one compiled now.
commit_time=$(git log -1 --format=%ct 2>/dev/null || echo 315532800)
export SOURCE_DATE_EPOCH=315532800

scripts/setup.sh
mkdir -p build/package
versions="$ROOT/build/package-versions.tsv"
VERSIONS_FILE="$versions" OUT_FILE="$ROOT/build/mingw-prefixes" scripts/mingw-deps.sh

# A shipped library with a newer security version listed than the one built
# stops the package here, before the build, unless allowed.
stale_args=()
((allow_stale)) && stale_args=(--allow-stale-libraries)
python3 tools/package/pack.py --versions "$versions" --only-check-versions "${stale_args[@]}"

# A build folder of its own: the windows test stage's (build/mingw) compiles
# the resources with the checkout's file times.
BUILD="$ROOT/build/package-mingw"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DVELMORA_MINGW_PREFIXES="$(cat "$ROOT/build/mingw-prefixes")" > "$BUILD.configure.log" 2>&1 \
  || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$(nproc)" --target velmora-updater

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
python3 tools/package/pack.py --exe "$BUILD/velmora-updater.exe" --com "$BUILD/velmora-updater.com" --map "$BUILD/velmora-updater.exe.map" \
  --versions "$versions" --version "$version" --out-dir "$ROOT/build/package" --build-dir "$BUILD" \
  --epoch "$commit_time" "${stale_args[@]}" "${sign_args[@]}"

if [[ ! -f THIRD-PARTY-NOTICES.txt ]] || ! cmp -s THIRD-PARTY-NOTICES.txt build/package/THIRD-PARTY-NOTICES.txt; then
  echo "package: note: the repository's THIRD-PARTY-NOTICES.txt differs from this package's;" \
       "copy build/package/THIRD-PARTY-NOTICES.txt over it and commit it"
fi

if ((check_reproducible)); then
  # The second build: another folder (a clone of the commit), another time,
  # no compiler cache.
  second=$(mktemp -d "${TMPDIR:-/tmp}/velmora-reproducible-XXXXXX")
  trap 'rm -rf "$second"' EXIT
  git clone -q "$ROOT" "$second/velmora"
  echo "package: second build in $second/velmora, without ccache"
  (cd "$second/velmora" && CCACHE_DISABLE=1 CCACHE_BASEDIR= scripts/package-windows.sh \
     "${stale_args[@]}") > "$second/build.log" 2>&1 \
    || { tail -n 40 "$second/build.log"; echo "package: the second build failed" >&2; exit 1; }
  zip_name="velmora-updater-$version-win64.zip"
  differ=0
  for f in velmora-updater.exe velmora-updater.com "$zip_name"; do
    if cmp "build/package/$f" "$second/velmora/build/package/$f"; then
      echo "package: $f is the same, byte for byte"
    else
      differ=1
    fi
  done
  if ((differ)); then
    echo "package: NOT reproducible: the two builds differ (kept in $second for a look)" >&2
    trap - EXIT
    exit 1
  fi
  echo "package: reproducible: $(cut -d' ' -f1 "build/package/$zip_name.sha256")"
fi
