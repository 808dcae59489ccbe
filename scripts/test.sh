#!/usr/bin/env bash
# Builds every preset and runs every test:
#   linux        the programs with the stand-in services, the unit tests against
#                the recording stand-in and the end-to-end tests,
#                and the heap use of the whole processes under valgrind
#                (scripts/heap.sh)
#   linux-debug  the programs built without optimisation, run unattended: the
#                same output and exit codes as the linux build
#   linux-sanitize  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   windows-x86  the 32-bit Windows programs, then run under 32-bit Wine in an
#                emulated x86 guest (scripts/x86_test.sh): the suite's Windows
#                driver, quillpad.exe with the MMX demos, and the x86 ZIP's
#                programs
#   windows-x64  the 64-bit Windows programs, then run under Wine against a
#                test debug window and a message-box watcher, and with the
#                debug window quillpad.exe
#   fuzz         every fuzz target briefly, from its seed corpus
# and checks every Windows program file (GUI subsystem, machine, imports, icon,
# what a registered handler needs) and the machine code of every build, and
# makes the packages (cpack) and checks what they hold.
# Missing Debian packages are installed when running as root; otherwise the
# builds that cannot be made are named and skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

jobs=$(nproc)
skipped=()

# python3 before the tests: the stepping view's tests run scripts/step.sh,
# which needs it, several at once.
ensure_packages "the Linux build and its tests" cmake make g++ libgtest-dev libgmock-dev gdb \
  python3 || exit 1
# The packages carry the pages as HTML, which the builds make with pandoc: it
# must be there before they are configured (without it the packages are skipped).
ensure_packages "the pages of the packages" pandoc || true

echo "== linux: build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
echo "== linux: tests"
ctest --preset linux -j "$jobs"

echo "== linux-debug: the programs without optimisation print what the linux build prints"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug --target programs -j "$jobs" >/dev/null
scripts/same_output.sh build/linux/bin build/linux-debug/bin

echo "== linux: the heap use of whole processes (valgrind)"
if ensure_packages "the whole-process heap check" valgrind; then
  scripts/heap.sh
else
  skipped+=("the whole-process heap check (no valgrind)")
fi

echo "== linux-sanitize: build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset linux-sanitize >/dev/null
cmake --build --preset linux-sanitize -j "$jobs"
ctest --preset linux-sanitize -j "$jobs"

echo "== fuzz: a short run of every fuzz target"
if ensure_packages "the fuzz targets" clang; then
  scripts/fuzz.sh 5
else
  skipped+=("the fuzz targets (no clang)")
fi

# build_windows <preset> <compiler> <package>...
build_windows() {
  local preset=$1 compiler=$2
  shift 2
  if ! ensure_packages "the $preset build" "$@" || ! command -v "$compiler" >/dev/null; then
    skipped+=("$preset (no $compiler)")
    return 0
  fi
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

# GoogleTest's sources build the Wine suite's driver as a Windows program.
build_windows windows-x86 i686-w64-mingw32-g++ g++-mingw-w64-i686 googletest
build_windows windows-x64 x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64 googletest

built() { [ -d "build/$1/bin" ] && [[ " ${skipped[*]} " != *"$1 "* ]]; }

if built windows-x86 && built windows-x64; then
  echo "== windows-x86, windows-x64: program files"
  build/linux/tests/windows_programs_test
fi

echo "== packages: cpack for every preset built, then what they hold"
rm -rf build/packages
if ensure_packages "the packages (dpkg-shlibdeps, file to find the Debian package's programs, pandoc for the pages)" dpkg-dev file pandoc; then
  cpack --preset linux
  # The checks of a ZIP that was not made are left out.
  not_made=
  for zip in windows-x86:win32 windows-x64:win64; do
    if built "${zip%:*}"; then
      cpack --preset "${zip%:*}"
    else
      not_made+=":*/${zip#*:}"
    fi
  done
  build/linux/tests/packages_test ${not_made:+--gtest_filter=-${not_made#:}}
else
  skipped+=("the packages (no dpkg-dev, file or pandoc)")
fi

# The taught instructions, read from each Windows build that was made (the
# Linux build's were read by its own tests); for windows-x86 also the program
# frame's code.
windows_built=()
for preset in windows-x86 windows-x64; do
  if built "$preset"; then windows_built+=("$preset"); fi
done
if [ ${#windows_built[@]} -gt 0 ]; then
  echo "== ${windows_built[*]}: the machine code of the programs"
  MACHINE_CODE_BUILDS="${windows_built[*]}" build/linux/tests/machine_code_test
fi

if built windows-x86 && built windows-x64; then
  echo "== the program pages are current with the code (docs/<program>.md)"
  scripts/pages.sh --check
else
  skipped+=("the check of the program pages (it needs the windows-x86 and windows-x64 builds)")
fi

# The Wine suite runs the x64 programs here; the x86 ones run in the guest below.
if built windows-x64; then
  if ensure_packages "the Wine suite" wine64 xvfb x11-utils; then
    echo "== windows-x64: the programs under Wine"
    build/linux/tests/wine_suite_test
  else
    skipped+=("the Wine suite (no wine64 or xvfb)")
  fi
fi

# This machine runs no 32-bit code: the x86 programs run in an emulated guest
# with 32-bit Wine, built once from Debian packages and kept in a cache
# folder (scripts/x86_guest.sh).
if built windows-x86 && ls build/packages/*-win32.zip >/dev/null 2>&1; then
  if ! ensure_packages "the x86 guest" qemu-system-x86 mmdebstrap e2fsprogs; then
    skipped+=("the x86 run in the emulated guest (no qemu-system-x86 or mmdebstrap)")
  elif [ "$(id -u)" -ne 0 ] && ! scripts/x86_guest.sh cached >/dev/null; then
    skipped+=("the x86 run in the emulated guest (building the guest needs root)")
  else
    echo "== windows-x86: the programs under 32-bit Wine in the emulated x86 guest"
    scripts/x86_test.sh
  fi
else
  skipped+=("the x86 run in the emulated guest (no windows-x86 build or ZIP)")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo "Skipped: ${skipped[*]}"
fi
echo "All tests passed."
