#!/usr/bin/env bash
# Makes the files a release publishes, in build/packages/:
#   lowlevel-demos-<version>-win32.zip       the 32-bit Windows programs
#   lowlevel-demos-<version>-win64.zip       the 64-bit Windows programs
#   lowlevel-demos-<version>-linux-x86_64.tar.gz
#   lowlevel-demos_<version>_amd64.deb
# It builds the linux, windows-x86 and windows-x64 presets, packs each with
# cpack and checks what the packages hold (packages_test) before it says they
# are ready.
#
#   scripts/release.sh               the packages of the version in CMakeLists.txt
#   scripts/release.sh --tag v1.0.0  the same, refused unless the tag names
#                                    that version (what the release workflow
#                                    passes, so a release never carries
#                                    packages of another version)
#
# Missing Debian packages are installed when running as root; otherwise the
# apt-get line to run is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

tag=
case "${1:-}" in
  "") ;;
  --tag)
    tag=${2:?"--tag needs the tag's name, for example v1.0.0"}
    ;;
  *)
    echo "usage: scripts/release.sh [--tag vX.Y.Z]" >&2
    exit 2
    ;;
esac

version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "release: no version found in project(...) of CMakeLists.txt" >&2
  exit 1
fi
if [ -n "$tag" ] && [ "$tag" != "v$version" ]; then
  echo "release: the tag $tag does not name the version in CMakeLists.txt ($version); tag v$version instead" >&2
  exit 1
fi

ensure_packages "the packages" cmake make g++ libgtest-dev libgmock-dev googletest \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 dpkg-dev file pandoc lintian || exit 1

jobs=$(nproc)
rm -rf build/packages
for preset in linux windows-x86 windows-x64; do
  echo "== $preset: build and pack"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  cpack --preset "$preset"
done

echo "== what the packages hold"
build/linux/tests/packages_test

echo "== ready in build/packages/ (version $version)"
ls -l build/packages/*.zip build/packages/*.tar.gz build/packages/*.deb
