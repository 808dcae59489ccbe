#!/usr/bin/env bash
# Builds every preset and runs every test:
#   linux        the programs with the stand-in services, the unit tests against
#                the recording stand-in and the end-to-end tests
#   windows-x86  the 32-bit Windows programs (compiled and linked; not run here)
#   windows-x64  the 64-bit Windows programs
# Missing Debian packages are installed when running as root; otherwise the
# builds that cannot be made are named and skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

jobs=$(nproc)
skipped=()

ensure_packages "the Linux build and its tests" cmake make g++ libgtest-dev libgmock-dev || exit 1

echo "== linux: build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
echo "== linux: tests"
ctest --preset linux -j "$jobs"

build_windows() {
  local preset=$1 package=$2 compiler=$3
  if ! ensure_packages "the $preset build" "$package" || ! command -v "$compiler" >/dev/null; then
    skipped+=("$preset (no $compiler)")
    return 0
  fi
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

build_windows windows-x86 g++-mingw-w64-i686 i686-w64-mingw32-g++
build_windows windows-x64 g++-mingw-w64-x86-64 x86_64-w64-mingw32-g++

if [ ${#skipped[@]} -gt 0 ]; then
  echo "Skipped: ${skipped[*]}"
fi
echo "All tests passed."
