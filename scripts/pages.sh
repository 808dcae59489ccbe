#!/usr/bin/env bash
# Makes the generated parts of the program pages, docs/<program>.md, again
# from the code: the source excerpts, the machine code of the Linux and 32-bit
# Windows builds, what the programs show, the stepping view and the service
# calls. Run it after changing a program; the test command checks that the
# pages are current (scripts/pages.sh --check).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "the program pages" cmake make g++ gdb g++-mingw-w64-i686 python3 || exit 1
if [ "${1:-}" != --check ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target programs -j "$(nproc)" >/dev/null
  cmake --preset windows-x86 >/dev/null
  cmake --build --preset windows-x86 --target programs -j "$(nproc)" >/dev/null
fi
exec python3 scripts/pages.py "$@"
