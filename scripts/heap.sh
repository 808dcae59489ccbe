#!/usr/bin/env bash
# The heap use of whole processes, stand-ins and C library included, as
# valgrind counts it: each Linux program runs unattended under valgrind and
# its heap summary is printed.
#
#   those that need nothing else            must make no allocation at all
#   those that write to the debug window    the same, with no viewer and with
#   (mmx_logic, mmx_arith)                  the viewer (tools/quillpad) running
#   those that need the registry            shown for information: the registry
#   (reg_edit, reg_query, reg_get)          stand-in keeps its hives in C++
#                                           containers
# (programs.txt says what each program needs.)
#
# Fails (exit 1) when a program that must make no allocation makes one, or
# when a run does not end as it should. Builds the linux preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/programs.sh

if ! command -v valgrind >/dev/null; then
  echo "heap: valgrind is missing (apt-get install valgrind)" >&2
  exit 1
fi

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null
bin=build/linux/bin

source scripts/lib/viewer.sh
work=$(mktemp -d)
cleanup() {
  stop_viewer
  rm -rf "$work"
}
trap cleanup EXIT
# A socket directory with no viewer, one for the viewer started below, and a
# private registry folder.
mkdir -m 700 "$work/no-viewer" "$work/viewer" "$work/registry"

failed=0
printf '%-34s %10s %10s %14s  %s\n' program allocations frees "bytes alloc'd" verdict

# heap <label> <must be zero: yes|no> <socket directory> <program>
heap() {
  local label=$1 zero=$2 socket_dir=$3 program=$4
  local log="$work/$label.valgrind" status=0
  QUILLPAD_DIR="$socket_dir" STANDIN_REGISTRY_DIR="$work/registry" \
    valgrind --log-file="$log" "$bin/$program" </dev/null >"$work/$label.out" 2>&1 || status=$?
  local summary
  summary=$(grep -o 'total heap usage: .*' "$log" || true)
  if [ "$status" -ne 0 ] || [ -z "$summary" ]; then
    printf '%-34s %s\n' "$label" "did not run to its end (exit $status); valgrind's log:"
    cat "$log"
    failed=1
    return
  fi
  # "total heap usage: 1,046 allocs, 1,044 frees, 158,811 bytes allocated"
  local allocs frees bytes
  read -r allocs frees bytes < <(echo "$summary" | tr -d , |
    sed -E 's/total heap usage: ([0-9]+) allocs ([0-9]+) frees ([0-9]+) bytes allocated/\1 \2 \3/')
  local verdict="for information"
  if [ "$zero" = yes ]; then
    if [ "$allocs" -eq 0 ]; then
      verdict="none, as required"
    else
      verdict="MUST BE 0"
      failed=1
    fi
  fi
  printf '%-34s %10s %10s %14s  %s\n' "$label" "$allocs" "$frees" "$bytes" "$verdict"
}

# Did the run reach the window it was meant to reach, or see none?
expect_output() {
  local label=$1 file=$2 text=$3
  if ! grep -q -- "$text" "$file"; then
    echo "heap: $label: \"$text\" missing from $file; the run did not go as intended" >&2
    failed=1
  fi
}

for program in $(programs_needing -); do
  heap "$program" yes "$work/no-viewer" "$program"
done
writers=$(programs_needing debug-window)
for program in $writers; do
  heap "$program, no viewer" yes "$work/no-viewer" "$program"
  expect_output "$program, no viewer" "$work/$program, no viewer.out" "Debug Window is Inactive"
done

if ! QUILLPAD_DIR="$work/viewer" start_viewer "$work/viewer.log" "$work/viewer.out"; then
  echo "heap: the viewer did not start" >&2
  exit 1
fi
for program in $writers; do
  heap "$program, with the viewer" yes "$work/viewer" "$program"
  if grep -q "Debug Window is Inactive" "$work/$program, with the viewer.out"; then
    echo "heap: $program did not find the viewer" >&2
    failed=1
  fi
done
expect_output "the viewer" "$work/viewer.out" "not+and"
expect_output "the viewer" "$work/viewer.out" "DESPUES DE LA MULTIPLICACION"

for program in $(programs_needing registry); do
  heap "$program" no "$work/no-viewer" "$program"
done

if [ "$failed" -ne 0 ]; then
  echo "heap: FAILED"
  exit 1
fi
echo "heap: every program that must make no allocation made none"
