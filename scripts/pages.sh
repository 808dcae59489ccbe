#!/usr/bin/env bash
# Makes the generated parts of the program pages, docs/<program>.md, and of
# the README again from the code: the source excerpts, the machine code of the
# Linux and both Windows builds, what the programs show, the stepping view and
# the service calls (the README quotes mmx_arith's page). Run it after changing
# a program; the test command checks that the pages are current
# (scripts/pages.sh --check), that each program's page shows its pictures, and
# that the promises of the pages' "things to try" are kept: each change is
# made in a scratch copy of the tree, the one program built there, run and
# compared (a few minutes).
#
# Each page records the versions of the compilers and binutils that made its
# machine code and stepping views (the stepping view's text is objdump's, from
# the listing the build writes beside each program); where this machine's
# differ, the check says so and leaves those blocks uncompared. Every call it makes has a time
# limit (TIME_LIMITS in tools/pages/pages.py; PAGES_TIME_LIMITS="step=900" sets
# another). See docs/building.md#the-program-pages.
#
# Nothing the check compares depends on the processor it runs on: the MMX
# pages show a named processor's CPUID answer (scripts/step.sh --cpu). To see
# it, run the check as on another processor, e.g.
#   STEP_HOST_CPUID_EDX=0x0183F9FF scripts/pages.sh --check
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages "the program pages" cmake make g++ g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
  python3 || exit 1
if [ "${1:-}" != --check ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target programs step -j "$(nproc)" >/dev/null
  cmake --preset windows-x86 >/dev/null
  cmake --build --preset windows-x86 --target programs -j "$(nproc)" >/dev/null
  cmake --preset windows-x64 >/dev/null
  cmake --build --preset windows-x64 --target programs -j "$(nproc)" >/dev/null
fi
exec python3 tools/pages/pages.py "$@"
