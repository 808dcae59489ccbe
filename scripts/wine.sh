#!/usr/bin/env bash
# Runs one Windows x64 program under Wine on your own display, so that you see
# the real Windows message boxes:
#
#   scripts/wine.sh PROGRAM          e.g. scripts/wine.sh block_copy
#
# PROGRAM is one of the eight (or frame_demo). The windows-x64 build is made
# first when the program is not there yet. The programs run in a Wine prefix of
# their own, build/wine-desktop (set WINEPREFIX to use another), which is set up
# on first use. For mmx_logic and mmx_arith the Windows debug window,
# quillpad.exe, is started first when it is not running already; close it
# yourself when you are done. The script ends with the program's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/programs.sh

usage() {
  echo "usage: scripts/wine.sh PROGRAM"
  echo "  PROGRAM: $(program_words)"
}

if [ $# -ne 1 ] || [[ "$1" == -* ]]; then
  usage
  [ $# -eq 1 ] && [[ "$1" == -h || "$1" == --help ]] && exit 0
  exit 2
fi
program=${1%.exe}
if ! is_program "$program"; then
  echo "wine.sh: '$1' is not one of the programs"
  usage
  exit 2
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "wine.sh shows the programs on your desktop, and DISPLAY is not set."
  echo "Run it from a terminal of your graphical session (scripts/screenshots.sh makes"
  echo "pictures of the programs on a machine without a display)."
  exit 1
fi

# The first run installs Wine and the cross compiler, builds the programs and
# sets up the prefix (several minutes on a small machine): each stage says
# what it does as it starts (ensure_packages names what it installs), and the
# build shows its steps.
ensure_packages "running the Windows programs" wine64 x11-utils || exit 1
loader=/usr/lib/wine/wine64
export WINELOADER=$loader
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-desktop}
export WINEDEBUG=${WINEDEBUG:--all}
# No downloads of add-ons, whose installers would show dialogs.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

bin=build/windows-x64/bin
if [ ! -f "$bin/$program.exe" ]; then
  ensure_packages "the windows-x64 build" g++-mingw-w64-x86-64 || exit 1
  echo "== Building the eight Windows x64 programs and quillpad.exe in $bin/ (once)"
  cmake --preset windows-x64 >/dev/null
  build_log=$(mktemp)
  if ! cmake --build --preset windows-x64 --target programs -j "$(nproc)" 2>&1 | tee "$build_log" |
    sed -unE 's|^\[ *([0-9]+%)\] Building CXX object (.*)/CMakeFiles/[^/]*\.dir/(.*)\.obj$|  [\1] compiling \2/\3|p
             s|^\[ *([0-9]+%)\] Building RC object .*/CMakeFiles/([^/]*)\.dir/.*$|  [\1] the icon of \2|p
             s|^\[ *([0-9]+%)\] Linking CXX executable (\.\./)*(.*)$|  [\1] linking \3|p'; then
    cat "$build_log"
    rm -f "$build_log"
    exit 1
  fi
  rm -f "$build_log"
fi

if [ ! -d "$WINEPREFIX" ]; then
  echo "== Setting up the Wine prefix $WINEPREFIX (once; from ten seconds to a few minutes)"
  mkdir -p "$(dirname "$WINEPREFIX")"
  "$loader" wineboot -i >/dev/null 2>&1
fi

# A window of the debug window's title on this display.
debug_window_shown() {
  xwininfo -root -tree 2>/dev/null | grep -q '"Quillpad'
}

if program_needs "$program" debug-window && [ -f "$bin/quillpad.exe" ]; then
  if ! debug_window_shown; then
    echo "== Starting the debug window, quillpad.exe"
    "$loader" "$bin/quillpad.exe" >/dev/null 2>&1 &
    quillpad=$!
    # Wine's first start on a busy machine can take most of a minute; the
    # demo started before the window is there would find no debug window.
    for _ in $(seq 600); do
      debug_window_shown || ! kill -0 "$quillpad" 2>/dev/null && break
      sleep 0.1
    done
    debug_window_shown || echo "quillpad.exe's window did not appear; $program runs without it"
  fi
fi

echo "== $program.exe under Wine"
status=0
"$loader" "$bin/$program.exe" || status=$?
echo "($program ended with exit code $status)"
exit "$status"
