#!/usr/bin/env bash
# The stepping view: runs a Linux program under gdb and stops at each
# instruction it exists to show, printing one line per instruction with its
# operands and the register or memory it changes, before -> after.
#
#   scripts/step.sh [--interactive] [--syntax intel|att]
#                   [--cpuid-edx VALUE | --cpu NAME] PROGRAM
#
#   --interactive      message boxes wait for Enter (by default they answer
#                      themselves: the program's standard input is empty)
#   --syntax intel|att the order instructions are written in: intel (the
#                      default, as the program pages) or att (as the
#                      programs' own inline assembly: source first, %mm0)
#   --cpuid-edx VALUE  replace EDX after CPUID with VALUE, e.g. 0 to watch the
#                      program on a processor without MMX
#   --cpu NAME         give CPUID the answer of a named processor instead of
#                      this one's (python3 scripts/step_view.py processors
#                      lists them), so that the view shows the same anywhere
#
# Values are shown in the collection's notation: hexadecimal digits in groups
# of four joined by "_". The MMX demos write to the debug window when one is
# running. The program is built first (cmake's linux preset, that program
# only), so the view always steps the code as it is; when the build fails,
# the view stops with the build's messages. STEP_BIN names another folder of
# programs, stepped as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

usage() {
  echo "usage: scripts/step.sh [--interactive] [--syntax intel|att] [--cpuid-edx VALUE | --cpu NAME]"
  echo "                      PROGRAM"
  echo "  PROGRAM: mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc"
  echo "           frame_demo"
  echo "  NAME:    $(python3 scripts/step_view.py processors | tr '\n' ' ')"
}

input=/dev/null
syntax=intel
cpuid_edx=
cpu=
program=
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
    -h | --help) usage; exit 0 ;;
    -*) usage; exit 2 ;;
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

ensure_packages "the stepping view" gdb || exit 1
bin=${STEP_BIN:-build/linux/bin}
if [ -z "${STEP_BIN:-}" ]; then
  # Built every time: a view of an older binary than the source would show
  # what the code no longer does.
  ensure_packages "the Linux build" cmake make g++ || exit 1
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  echo "== Building $program in build/linux/"
  for step in "cmake --preset linux" "cmake --build --preset linux --target $program -j $(nproc)"; do
    if ! $step >"$log" 2>&1; then
      cat "$log" >&2
      echo "step.sh: the build of $program failed (above); nothing was stepped" >&2
      exit 1
    fi
  done
  rm -f "$log"
  trap - EXIT
elif [ ! -x "$bin/$program" ]; then
  echo "step.sh: no $bin/$program"
  exit 1
fi

echo "== $program, stepped under gdb: the instructions it exists to show"
# gdb's own notices are dropped; the stepping lines and the program's output
# come on descriptor 3, this script's standard output.
exec 3>&1
STEP_PROGRAM=$program STEP_INPUT=$input STEP_SYNTAX=$syntax STEP_CPUID_EDX=$cpuid_edx STEP_CPU=$cpu \
  exec gdb -q -batch -nx -x scripts/step.py "$bin/$program" >/dev/null
