#!/usr/bin/env bash
# The stepping view: builds a program and step, the collection's own stepper
# (tools/step/), and runs the program under it: step stops at each
# instruction the program exists to show and prints one line per
# instruction, with its operands and the register or memory it changes,
# before -> after.
#
#   scripts/step.sh [--windows-x86] [--interactive] [--syntax intel|att]
#                   [--cpuid-edx VALUE | --cpu NAME] PROGRAM
#
#   --windows-x86      step the 32-bit Windows build under Wine instead of the
#                      Linux build: the parameters on the stack, the stdcall
#                      return, the handler record linked through fs:0. Needs
#                      Wine with 32-bit support (wine, wine32:i386), a display,
#                      gdb and Python: gdb connects to Wine's debugger stub
#                      (winedbg --gdb) and runs scripts/step_x86.py
#   --interactive      message boxes wait for Enter (by default they answer
#                      themselves: the program's standard input is empty);
#                      with --windows-x86, for a click on OK (by default the
#                      build's box watcher answers them and the view shows
#                      each box's texts)
#   --syntax intel|att the order instructions are written in: intel (the
#                      default, as the program pages) or att (as the
#                      programs' own inline assembly: source first, %mm0)
#   --cpuid-edx VALUE  replace EDX after CPUID with VALUE, e.g. 0 to watch the
#                      program on a processor without MMX
#   --cpu NAME         give CPUID the answer of a named processor instead of
#                      this one's (tools/step/step-processors.txt lists them),
#                      so that the view shows the same anywhere
#
# On Linux everything but the program's name goes to step as it is given
# (build/linux/bin/step --help says more). The program and step are built
# first (cmake's linux preset, those two targets), so the view always steps
# the code as it is; when the build fails, the view stops with the build's
# messages. STEP_BIN names another folder of programs, stepped as they are by
# the step of build/linux (for --windows-x86, a folder of .exe files with the
# box watcher in ../wine-tests/); nothing is built then.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

usage() {
  echo "usage: scripts/step.sh [--windows-x86] [--interactive] [--syntax intel|att]"
  echo "                      [--cpuid-edx VALUE | --cpu NAME] PROGRAM"
  echo "  PROGRAM: mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc"
  echo "           frame_demo"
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
# value. The Linux view hands everything else to step.
windows_x86=no
program=
passed=()
while [ $# -gt 0 ]; do
  case $1 in
    --windows-x86) windows_x86=yes ;;
    -h | --help)
      usage
      exit 0
      ;;
    --syntax | --cpuid-edx | --cpu)
      passed+=("$1")
      [ $# -ge 2 ] && passed+=("$2") && shift
      ;;
    -*) passed+=("$1") ;;
    *)
      [ -z "$program" ] || { usage; exit 2; }
      program=$1
      ;;
  esac
  shift
done
case $program in
  mmx_logic | mmx_arith | mmx_probe | reg_edit | reg_query | reg_get | block_copy | msg_proc) ;;
  frame_demo) ;;
  *) usage; exit 2 ;;
esac

if [ "$windows_x86" = no ]; then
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

# --- the 32-bit Windows build under Wine, stepped by gdb -------------------------
set -- "${passed[@]}"
input=/dev/null
syntax=intel
cpuid_edx=
cpu=
while [ $# -gt 0 ]; do
  case $1 in
    --interactive) input= ;;
    --syntax)
      [ $# -ge 2 ] || { usage; exit 2; }
      syntax=$2
      shift
      ;;
    --syntax=*) syntax=${1#--syntax=} ;;
    --cpuid-edx)
      [ $# -ge 2 ] || { usage; exit 2; }
      cpuid_edx=$2
      shift
      ;;
    --cpu)
      [ $# -ge 2 ] || { usage; exit 2; }
      cpu=$2
      shift
      ;;
    *) usage; exit 2 ;;
  esac
  shift
done
case $syntax in
  intel | att) ;;
  *)
    echo "step.sh: --syntax takes intel or att (the order instructions are written in);" \
      "not $syntax"
    exit 2
    ;;
esac
# A value EDX can hold: 0 to 0xFFFFFFFF (4294967295), decimal or hexadecimal.
if [ -n "$cpuid_edx" ] && ! { [[ $cpuid_edx =~ ^0x[0-9A-Fa-f]{1,8}$ ]] ||
  { [[ $cpuid_edx =~ ^[0-9]{1,10}$ ]] && ((10#$cpuid_edx <= 4294967295)); }; }; then
  echo "step.sh: --cpuid-edx takes a 32-bit number (0 to 0xFFFFFFFF), e.g. 0 or 0x00800000;" \
    "not $cpuid_edx"
  exit 2
fi
ensure_packages "the stepping view" gdb python3 || exit 1
if [ -n "$cpu" ]; then
  if [ -n "$cpuid_edx" ]; then
    echo "step.sh: give --cpuid-edx or --cpu, not both"
    exit 2
  fi
  if ! python3 scripts/step_view.py processors | grep -qx -- "$cpu"; then
    echo "step.sh: no processor named $cpu; --cpu takes one of:" \
      $(python3 scripts/step_view.py processors)
    exit 2
  fi
fi
if ! command -v wine >/dev/null || ! command -v winepath >/dev/null; then
  echo "step.sh: --windows-x86 runs the program under Wine with 32-bit support, which is not" \
    "installed: on Debian, as root, dpkg --add-architecture i386; apt-get update;" \
    "apt-get install wine wine32:i386 (docs/x86-guest.md)" >&2
  exit 1
fi
bin=${STEP_BIN:-build/windows-x86/bin}
if [ -z "${STEP_BIN:-}" ]; then
  ensure_packages "the windows-x86 build" cmake make g++-mingw-w64-i686 googletest || exit 1
  build_program windows-x86 "$program" box_watcher
fi
watcher=
if [ -n "$input" ]; then
  watcher=$bin/../wine-tests/box_watcher.exe
  [ -f "$watcher" ] || { echo "step.sh: no box watcher at $watcher"; exit 1; }
fi
[ -f "$bin/$program.exe" ] || { echo "step.sh: no $bin/$program.exe"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== $program.exe, the 32-bit Windows build under Wine, stepped under gdb:" \
  "the instructions it exists to show"
# gdb's own notices go to a log, shown when the view fails; the stepping
# lines come on descriptor 3, this script's standard output.
status=0
STEP_PROGRAM=$program STEP_SYNTAX=$syntax STEP_CPUID_EDX=$cpuid_edx STEP_CPU=$cpu \
  STEP_BOX_WATCHER=$watcher STEP_WORK=$work \
  gdb -q -batch -nx -x scripts/step_x86.py -ex "quit 1" "$bin/$program.exe" \
  3>&1 >"$work/gdb.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] && [ -s "$work/gdb.log" ]; then
  echo "step.sh: the view of $program.exe failed; gdb said:" >&2
  tail -n 40 "$work/gdb.log" >&2
fi
exit "$status"
