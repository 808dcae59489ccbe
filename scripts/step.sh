#!/usr/bin/env bash
# The stepping view: runs a Linux program under gdb and stops at each
# instruction it exists to show, printing one line per instruction with its
# operands and the register or memory it changes, before -> after.
#
#   scripts/step.sh [--interactive] [--cpuid-edx VALUE] PROGRAM
#
#   --interactive      message boxes wait for Enter (by default they answer
#                      themselves: the program's standard input is empty)
#   --cpuid-edx VALUE  replace EDX after CPUID with VALUE, e.g. 0 to watch the
#                      program on a processor without MMX
#
# Values are shown in the collection's notation: hexadecimal digits in groups
# of four joined by "_". The MMX demos write to the debug window when one is
# running. STEP_BIN names another folder of programs (default build/linux/bin,
# built first when the program is not there).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

usage() {
  echo "usage: scripts/step.sh [--interactive] [--cpuid-edx VALUE] PROGRAM"
  echo "  PROGRAM: mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc"
}

input=/dev/null
cpuid_edx=
program=
while [ $# -gt 0 ]; do
  case $1 in
    --interactive) input= ;;
    --cpuid-edx)
      [ $# -ge 2 ] || { usage; exit 2; }
      cpuid_edx=$2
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
  *) usage; exit 2 ;;
esac
if [ -n "$cpuid_edx" ] && ! [[ $cpuid_edx =~ ^(0x[0-9A-Fa-f]{1,8}|[0-9]{1,10})$ ]]; then
  echo "step.sh: --cpuid-edx takes a 32-bit number, e.g. 0 or 0x178BFBFF"
  exit 2
fi

ensure_packages "the stepping view" gdb || exit 1
bin=${STEP_BIN:-build/linux/bin}
if [ ! -x "$bin/$program" ]; then
  [ -z "${STEP_BIN:-}" ] || { echo "step.sh: no $bin/$program"; exit 1; }
  ensure_packages "the Linux build" cmake make g++ || exit 1
  echo "== Building the programs in build/linux/"
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target programs -j "$(nproc)" >/dev/null
fi

echo "== $program, stepped under gdb: the instructions it exists to show"
# gdb's own notices are dropped; the stepping lines and the program's output
# come on descriptor 3, this script's standard output.
exec 3>&1
STEP_PROGRAM=$program STEP_INPUT=$input STEP_CPUID_EDX=$cpuid_edx \
  exec gdb -q -batch -nx -x scripts/step.py "$bin/$program" >/dev/null
