#!/usr/bin/env bash
# A ninth program, added to programs.txt alone, in a scratch copy of the tree:
# the places that list the programs read that file, so the program is built,
# run, paged, installed as the packages install it and stepped, and each
# place that cannot take it by itself says what it misses, stopping the build:
#   - a listed folder that makes no program of that name;
#   - a program without a manual page (the Linux packages carry one for each);
#   - a lesson without its page (every package carries each lesson's page).
# Then the Windows x64 build makes it too, with the listing step.exe reads.
#
#   tests/tree/ninth_program.sh
#
# Needs what the linux and windows-x64 presets need (scripts/test.sh installs
# it) and pandoc, which the packages' pages need. Takes a few minutes: it
# builds the Linux programs, the viewer and step, and one Windows program.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree"
# The tree as committed and as changed, without its builds.
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -
cd "$tree"

failures=0
fail() {
  echo "ninth program: FAILED: $*" >&2
  failures=$((failures + 1))
}
# expect_said <log> <text>: the log holds the text (a place said so), its
# lines joined: CMake breaks a long message into lines.
expect_said() {
  if tr -s ' \n' '  ' <"$1" | grep -qF -- "$2"; then
    echo "  said: $2"
  else
    fail "expected \"$2\"; it said:"
    sed 's/^/    /' "$1" >&2
  fi
}
configure() {
  cmake --preset linux -DBUILD_TESTING=OFF >"$scratch/configure.log" 2>&1
}

echo "== a line in programs.txt whose folder makes no such program"
mkdir -p demos/ninth
cat >demos/ninth/CMakeLists.txt <<'EOF'
# A ninth program, one box.
EOF
echo "ninth       demos/ninth       lesson  -" >>programs.txt
if configure; then
  fail "the build took a listed program that its folder does not make"
fi
expect_said "$scratch/configure.log" "programs.txt names ninth, but demos/ninth/CMakeLists.txt makes no program of that name"

echo "== the program, without its page"
cat >demos/ninth/CMakeLists.txt <<'EOF'
# A ninth program, one box.
add_program(ninth SOURCES ninth.cpp LIBRARIES program_frame)
EOF
cat >demos/ninth/ninth.cpp <<'EOF'
// ninth: one box, then the end.
#include <windows.h>

#include "runtime/program_frame.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  installProgramFrame();
  MessageBoxA(nullptr, "the ninth program", "ninth", MB_OK);
  ExitProcess(0);
}
EOF
if configure; then
  fail "the build took a lesson without its page"
fi
expect_said "$scratch/configure.log" "ninth is a lesson (programs.txt) and has no page"

echo "== with its page, without a manual page"
cat >docs/ninth.md <<'EOF'
[README](../README.md)

# ninth

<!-- man page: ninth -->
It shows one message box and ends with exit code 0.
<!-- end of man page -->
EOF
if configure; then
  fail "the build took a program without a manual page"
fi
expect_said "$scratch/configure.log" "ninth has no manual page"

echo "== with its manual page: built, run, paged, installed, stepped"
sed -e 's/frame_demo/ninth/g' -e 's/FRAME_DEMO/NINTH/g' \
  -e 's/^lowlevel-demos-ninth - .*/lowlevel-demos-ninth - one box, then the end/' \
  -e 's#docs/program-frame#docs/ninth#g' \
  packaging/man/frame_demo.md >packaging/man/ninth.md
configure || { cat "$scratch/configure.log" >&2; fail "the build did not take the ninth program"; exit 1; }
# What the packages install: the programs, the viewer and step, the pages and
# the manual pages.
cmake --build --preset linux -j "$jobs" --target programs step pages_html package_documents \
  >"$scratch/build.log" 2>&1 ||
  { tail -n 30 "$scratch/build.log" >&2; fail "the build failed"; exit 1; }
build/linux/bin/ninth </dev/null >"$scratch/run.log" 2>&1 || fail "ninth ended with $?"
expect_said "$scratch/run.log" "the ninth program"

cmake --install build/linux --prefix "$scratch/installed" >"$scratch/install.log" 2>&1 ||
  { tail -n 30 "$scratch/install.log" >&2; fail "installing failed"; }
for file in lib/lowlevel-demos/ninth lib/lowlevel-demos/ninth.lst \
  share/man/man1/lowlevel-demos-ninth.1.gz share/doc/lowlevel-demos/demos/ninth/ninth.cpp \
  share/doc/lowlevel-demos/docs/ninth.html; do
  if [ -e "$scratch/installed/$file" ]; then
    echo "  installed: $file"
  else
    fail "the packages' install has no $file"
  fi
done
"$scratch/installed/bin/lowlevel-demos" >"$scratch/launcher.log" 2>&1 || true
expect_said "$scratch/launcher.log" "one box, then the end"

STEP_BIN=build/linux/bin scripts/step.sh ninth </dev/null >"$scratch/step.log" 2>&1 ||
  fail "scripts/step.sh ninth ended with $?"
# The services it calls, each as a step, and its box.
expect_said "$scratch/step.log" "step 1: MessageBoxA"
expect_said "$scratch/step.log" "the ninth program"
expect_said "$scratch/step.log" "step 2: ExitProcess"

echo "== the Windows x64 build"
if cmake --preset windows-x64 >"$scratch/windows.log" 2>&1 &&
  cmake --build --preset windows-x64 --target ninth -j "$jobs" >>"$scratch/windows.log" 2>&1; then
  for file in ninth.exe ninth.lst; do
    [ -f "build/windows-x64/bin/$file" ] && echo "  built: build/windows-x64/bin/$file" ||
      fail "the windows-x64 build has no bin/$file"
  done
else
  tail -n 30 "$scratch/windows.log" >&2
  fail "the windows-x64 build of ninth failed"
fi

if [ "$failures" -ne 0 ]; then
  echo "ninth program: $failures failure(s) (above)" >&2
  exit 1
fi
echo "ninth program: built, run, installed and stepped from its line in programs.txt; each place that cannot take it said so"
