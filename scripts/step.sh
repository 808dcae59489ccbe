#!/usr/bin/env bash
# The stepping view: builds a program and step, the collection's own stepper
# (tools/step/), and runs the program under it: step stops at each
# instruction the program exists to show and prints one line per
# instruction, with its operands and the register or memory it changes,
# before -> after. One stepper on the three builds: on Linux step steps the
# Linux build through ptrace; the Windows builds' step.exe steps their
# programs through the Windows Debug API, here under Wine.
#
#   scripts/step.sh [--windows-x64 | --windows-x86] [--interactive]
#                   [--syntax intel|att] [--cpuid-edx VALUE | --cpu NAME] PROGRAM
#
#   --windows-x64      step the 64-bit Windows build (build/windows-x64) with its
#                      step.exe under Wine's 64-bit loader, as scripts/wine.sh
#                      runs the programs: the parameters in RCX, RDX, R8, R9, the
#                      shadow space, the services called through import slots.
#                      Needs wine64 and a display (DISPLAY)
#   --windows-x86      step the 32-bit Windows build (build/windows-x86) with its
#                      step.exe under 32-bit Wine: the parameters on the stack,
#                      the stdcall return, the program frame linked through fs:0.
#                      Needs Wine with 32-bit support (wine, wine32:i386) on a
#                      machine that runs 32-bit code, and a display
#   --interactive      message boxes wait for you: on Linux for Enter (by default
#                      the program's standard input is empty and every box
#                      answers itself); on Windows builds for a click on OK (by
#                      default the build's box watcher answers each box with OK;
#                      the view shows every box's texts as MessageBoxA is called)
#   --syntax intel|att the order instructions are written in: intel (the
#                      default, as the program pages) or att (as the programs' own
#                      inline assembly: source first, %mm0)
#   --cpuid-edx VALUE  replace EDX after CPUID with VALUE, e.g. 0 to watch the
#                      program on a processor without MMX
#   --cpu NAME         give CPUID the answer of a named processor instead of this
#                      one's (tools/step/step-processors.txt lists them), so that
#                      the view shows the same anywhere
#
# Everything but the program's name and the build goes to step as it is given
# (build/linux/bin/step --help says more). The program and step are built
# first (the build's cmake preset, those targets), so the view always steps
# the code as it is; when the build fails, the view stops with the build's
# messages. STEP_BIN names another folder of programs, stepped as they are
# (for a Windows build, a folder holding step.exe and the .exe files, as the
# unpacked ZIP does, with the box watcher in ../wine-tests/); nothing is built
# then. The Windows builds run in the Wine prefix WINEPREFIX names, by default
# build/wine-desktop (as scripts/wine.sh), set up on first use.
#
#   scripts/step.sh --files
#       prints the files of the tree this command reads, one a line, for a
#       copy of it made elsewhere (the x86 test stage's guest runs it there)
set -euo pipefail
cd "$(dirname "$0")/.."
own_files=(scripts/step.sh scripts/lib/packages.sh scripts/lib/programs.sh programs.txt
  tools/step/step-processors.txt)
if [ "${1:-}" = --files ]; then
  printf '%s\n' "${own_files[@]}"
  exit 0
fi
source scripts/lib/packages.sh
source scripts/lib/programs.sh

usage() {
  echo "usage: scripts/step.sh [--windows-x64 | --windows-x86] [--interactive] [--syntax intel|att]"
  echo "                      [--cpuid-edx VALUE | --cpu NAME] PROGRAM"
  echo "  PROGRAM: $(program_words)"
  echo "  NAME:    $(awk '!/^#/ && NF { printf "%s ", $1 }' tools/step/step-processors.txt)"
}

# build_program PRESET TARGET...: built every time, since a view of an older
# binary than the source would show what the code no longer does.
build_program() {
  local preset=$1 log step
  shift
  log=$(mktemp)
  echo "== Building $program in build/$preset/"
  for step in "cmake --preset $preset" "cmake --build --preset $preset --target $* -j $(nproc)"; do
    if ! $step >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "step.sh: the build of $program failed (above); nothing was stepped" >&2
      exit 1
    fi
  done
  rm -f "$log"
}

# The program's name: the one word that is neither an option nor an option's
# value. Everything else goes to step.
build=linux
interactive=no
program=
passed=()
while [ $# -gt 0 ]; do
  case $1 in
    --windows-x64) build=windows-x64 ;;
    --windows-x86) build=windows-x86 ;;
    -h | --help)
      usage
      exit 0
      ;;
    --syntax | --cpuid-edx | --cpu)
      passed+=("$1")
      [ $# -ge 2 ] && passed+=("$2") && shift
      ;;
    --interactive)
      interactive=yes
      passed+=("$1")
      ;;
    -*) passed+=("$1") ;;
    *)
      [ -z "$program" ] || { usage; exit 2; }
      program=$1
      ;;
  esac
  shift
done
if [ -z "$program" ]; then
  echo "step.sh: name the program to step" >&2
  usage >&2
  exit 2
elif ! is_program "$program"; then
  # A misspelled name is said as such, not only with the usage.
  echo "step.sh: there is no program named \"$program\"" >&2
  usage >&2
  exit 2
fi

if [ "$build" = linux ]; then
  bin=${STEP_BIN:-build/linux/bin}
  if [ -z "${STEP_BIN:-}" ]; then
    ensure_packages "the Linux build" cmake make g++ || exit 1
    build_program linux "$program" step
  elif [ ! -x "$bin/$program" ]; then
    echo "step.sh: no $bin/$program"
    exit 1
  fi
  if [ ! -x build/linux/bin/step ]; then
    echo "step.sh: no build/linux/bin/step: build it (cmake --preset linux && cmake --build" \
      "--preset linux --target step)" >&2
    exit 1
  fi
  exec build/linux/bin/step "${passed[@]}" "$bin/$program"
fi

# --- a Windows build: its step.exe under Wine ------------------------------------
if [ "$build" = windows-x64 ]; then
  ensure_packages "running the Windows x64 build" wine64 || exit 1
  loader=/usr/lib/wine/wine64
  export WINELOADER=$loader
else
  # Debian's 32-bit Wine (wine32:i386) brings the 32-bit loader.
  loader=${WINE32_LOADER:-/usr/lib/wine/wine}
  if [ ! -x "$loader" ]; then
    echo "step.sh: --windows-x86 runs step.exe and the program under 32-bit Wine, which is not" \
      "installed here ($loader is missing). On Debian, as root: dpkg --add-architecture i386;" \
      "apt-get update; apt-get install wine wine32:i386. It also needs a machine that runs" \
      "32-bit code: a virtual machine without it cannot, and runs the x86 build in the emulated" \
      "guest instead (docs/x86-guest.md)." >&2
    exit 1
  fi
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "step.sh: the Windows programs show real windows under Wine, and DISPLAY is not set: run" \
    "it from a terminal of your graphical session" >&2
  exit 1
fi
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-desktop}
export WINEDEBUG=${WINEDEBUG:--all}
# No downloads of add-ons, whose installers would show dialogs.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

bin=${STEP_BIN:-build/$build/bin}
if [ -z "${STEP_BIN:-}" ]; then
  compiler=g++-mingw-w64-x86-64
  [ "$build" = windows-x86 ] && compiler=g++-mingw-w64-i686
  ensure_packages "the $build build" cmake make "$compiler" || exit 1
  build_program "$build" "$program" step box_watcher
fi
for file in "$bin/step.exe" "$bin/$program.exe"; do
  [ -f "$file" ] || { echo "step.sh: no $file" >&2; exit 1; }
done
bin=$(cd "$bin" && pwd)
if [ ! -d "$WINEPREFIX" ]; then
  echo "== Setting up the Wine prefix $WINEPREFIX (once; from ten seconds to a few minutes)"
  mkdir -p "$(dirname "$WINEPREFIX")"
  "$loader" wineboot -i >/dev/null 2>&1
fi

# The box watcher answers each box with OK, unless the learner does. It
# runs in a scratch folder of its own, where it keeps its record, and ends
# when the view has ended (its stop file).
work=$(mktemp -d)
watcher=''
finish() {
  if [ -n "$watcher" ]; then
    : >"$work/stop"
    wait "$watcher" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
if [ "$interactive" = no ]; then
  watcher_exe=$bin/../wine-tests/box_watcher.exe
  [ -f "$watcher_exe" ] || { echo "step.sh: no box watcher at $watcher_exe" >&2; exit 1; }
  (cd "$work" && BOX_WATCHER_SECONDS=86399 exec "$loader" "$watcher_exe" boxes.txt stop \
    </dev/null >/dev/null 2>&1) &
  watcher=$!
  for _ in $(seq 600); do
    grep -qs '^watching' "$work/boxes.txt" && break
    sleep 0.1
  done
  grep -qs '^watching' "$work/boxes.txt" ||
    { echo "step.sh: the box watcher did not start within a minute" >&2; exit 1; }
fi

# step.exe finds the program beside itself, by its name.
status=0
"$loader" "$bin/step.exe" "${passed[@]}" "$program" </dev/null || status=$?
exit "$status"
