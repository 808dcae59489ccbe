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
#                emulated x86 guest (tests/x86/x86_test.sh): the suite's Windows
#                driver, quillpad.exe with the MMX demos, and the x86 ZIP's
#                programs
#   windows-x64  the 64-bit Windows programs, then run under Wine against a
#                test debug window and a message-box watcher, and with the
#                debug window quillpad.exe
#   fuzz         every fuzz target briefly, from its seed corpus
#   a ninth program  added to programs.txt alone, in a scratch copy of the
#                tree (tests/tree/ninth_program.sh)
# and checks every Windows program file (GUI subsystem, machine, imports, icon,
# what a registered handler needs) and the machine code of every build, and
# makes the packages (cpack) and checks what they hold, and renders their pages
# in a browser.
#
# Missing Debian packages are installed first when running as root, and a
# stage that then cannot run (apt could not install what it needs, a build it
# needs was not made) fails the command: nothing passes by being left out.
# Without root, such a stage is named and left out, and the last line says how
# many stages ran instead of claiming that all tests passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/stages.sh

jobs=$(nproc)

# needs <stage> <what for> <package>...: the packages a stage needs, installed
# if they can be; false (the stage named as not run) when they are not there.
needs() {
  local stage=$1 purpose=$2
  shift 2
  ensure_packages "$purpose" "$@" && return 0
  stage_cannot_run "$stage" "it needs $(missing_packages "$@")(above)"
  return 1
}

# Everything the tests use is installed before they start: the tests
# themselves install nothing (they run with PACKAGES_NO_INSTALL=1 and name
# what is missing). pandoc makes the pages as HTML that the packages carry; it
# must be there before the builds are configured.
ensure_packages "the Linux build and its tests" cmake make g++ libgtest-dev libgmock-dev \
  python3 chromium || {
  echo "FAILED: the Linux build cannot be made without these packages" >&2
  exit 1
}
pages_html=yes
needs packages "the pages of the packages" pandoc || pages_html=no

echo "== linux: build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
echo "== linux: tests"
PACKAGES_NO_INSTALL=1 ctest --preset linux -j "$jobs"
stage_ran "linux: build and tests"

echo "== linux-debug: the programs without optimisation print what the linux build prints"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug --target programs -j "$jobs" >/dev/null
tests/e2e/same_output.sh build/linux/bin build/linux-debug/bin
stage_ran "linux-debug: the same output"

if needs "the whole-process heap check" "the whole-process heap check" valgrind; then
  echo "== linux: the heap use of whole processes (valgrind)"
  scripts/heap.sh
  stage_ran "the whole-process heap check"
fi

echo "== linux-sanitize: build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset linux-sanitize >/dev/null
cmake --build --preset linux-sanitize -j "$jobs"
PACKAGES_NO_INSTALL=1 ctest --preset linux-sanitize -j "$jobs"
stage_ran "linux-sanitize: build and tests"

if needs "the fuzz targets" "the fuzz targets (clang and its libFuzzer run-time, which clang only recommends)" clang libclang-rt-dev; then
  echo "== fuzz: a short run of every fuzz target"
  scripts/fuzz.sh 5
  stage_ran "the fuzz targets"
fi

# GoogleTest's sources build the Wine suite's driver as a Windows program.
made=()
for preset in windows-x86:g++-mingw-w64-i686 windows-x64:g++-mingw-w64-x86-64; do
  if needs "${preset%:*}" "the ${preset%:*} build" "${preset#*:}" googletest; then
    echo "== ${preset%:*}: build"
    cmake --preset "${preset%:*}" >/dev/null
    cmake --build --preset "${preset%:*}" -j "$jobs"
    made+=("${preset%:*}")
    stage_ran "${preset%:*}: build"
  fi
done
built() { [[ " ${made[*]} " == *" $1 "* ]]; }

# The list of the programs: a ninth one, added to programs.txt alone in a
# scratch copy of the tree, is built, installed and stepped, and each place
# that cannot take it says so.
if [ "$pages_html" = yes ] && built windows-x64; then
  echo "== a ninth program, added to programs.txt alone"
  tests/tree/ninth_program.sh
  stage_ran "a ninth program"
else
  stage_cannot_run "a ninth program" "it needs pandoc and the windows-x64 build"
fi

if built windows-x86 && built windows-x64; then
  echo "== windows-x86, windows-x64: program files"
  build/linux/tests/windows_programs_test
  stage_ran "the Windows program files"
else
  stage_cannot_run "the Windows program files" "it needs the windows-x86 and windows-x64 builds"
fi

echo "== packages: cpack for every preset built, then what they hold"
rm -rf build/packages
if [ "$pages_html" = yes ] &&
  needs packages "the packages (dpkg-shlibdeps, file to find the Debian package's programs, lintian to check it)" \
    dpkg-dev file lintian; then
  cpack --preset linux
  # The checks of a ZIP that was not made are left out, and the packages
  # stage is then named as not whole.
  not_made=
  for zip in windows-x86:win32 windows-x64:win64; do
    if built "${zip%:*}"; then
      cpack --preset "${zip%:*}"
    else
      not_made+=":*/${zip#*:}"
    fi
  done
  build/linux/tests/packages_test ${not_made:+--gtest_filter=-${not_made#:}}
  if [ -z "$not_made" ]; then
    stage_ran "the packages"
  else
    stage_cannot_run "the packages of both Windows builds" "a Windows build was not made"
  fi
fi

# The pages as a reader sees them in a browser, from each package made:
# headless Chromium renders every page (tests/pages/browser_check.py).
if [ -d build/packages ] && ls build/packages/*.tar.gz >/dev/null 2>&1 &&
  needs "the pages in a browser" "the pages' check in a browser" chromium; then
  echo "== packages: every page in a browser (headless Chromium)"
  rm -rf build/packages/unpacked
  mkdir -p build/packages/unpacked
  for package in build/packages/*.tar.gz build/packages/*.zip; do
    [ -e "$package" ] || continue
    into=build/packages/unpacked/$(basename "$package")
    mkdir -p "$into"
    case $package in
      *.zip) python3 -m zipfile -e "$package" "$into" ;;
      *) tar -xzf "$package" -C "$into" ;;
    esac
    pages=$(dirname "$(find "$into" -name index.html -print -quit)")
    echo "$(basename "$package"):"
    tests/pages/browser_check.py "$pages"
  done
  stage_ran "the pages in a browser"
elif [ ! -d build/packages ] || ! ls build/packages/*.tar.gz >/dev/null 2>&1; then
  stage_cannot_run "the pages in a browser" "no package was made"
fi

# The taught instructions, read from each Windows build that was made (the
# Linux build's were read by its own tests); for windows-x86 also the program
# frame's code.
if [ ${#made[@]} -gt 0 ]; then
  echo "== ${made[*]}: the machine code of the programs"
  MACHINE_CODE_BUILDS="${made[*]}" build/linux/tests/machine_code_test
fi
for preset in windows-x86 windows-x64; do
  if built "$preset"; then
    stage_ran "$preset: the machine code"
  else
    stage_cannot_run "$preset: the machine code" "no $preset build"
  fi
done

if built windows-x86 && built windows-x64; then
  echo "== the program pages are current with the code (docs/<program>.md)"
  scripts/pages.sh --check
  stage_ran "the program pages"
else
  stage_cannot_run "the program pages" "the check needs the windows-x86 and windows-x64 builds"
fi

# The Wine suite runs the x64 programs here; the x86 ones run in the guest below.
if ! built windows-x64; then
  stage_cannot_run "windows-x64 under Wine" "no windows-x64 build"
elif needs "windows-x64 under Wine" "the Wine suite (and Ninja, which the ZIP's presets build with)" wine64 xvfb x11-utils ninja-build; then
  echo "== windows-x64: the programs under Wine"
  PACKAGES_NO_INSTALL=1 build/linux/tests/wine_suite_test
  stage_ran "windows-x64 under Wine"
fi

# This machine runs no 32-bit code: the x86 programs run in an emulated guest
# with 32-bit Wine, built once from Debian packages and kept in a cache
# folder (tests/x86/x86_guest.sh).
x86="windows-x86 under 32-bit Wine in the emulated guest"
if ! built windows-x86 || ! ls build/packages/*-win32.zip >/dev/null 2>&1; then
  stage_cannot_run "$x86" "no windows-x86 build or x86 ZIP"
elif needs "$x86" "the x86 guest" qemu-system-x86 mmdebstrap e2fsprogs; then
  if [ "$(id -u)" -ne 0 ] && ! tests/x86/x86_guest.sh cached >/dev/null; then
    stage_cannot_run "$x86" "building the guest needs root"
  else
    echo "== windows-x86: the programs under 32-bit Wine in the emulated x86 guest"
    tests/x86/x86_test.sh
    stage_ran "$x86"
  fi
fi

stages_summary
