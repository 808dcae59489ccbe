#!/usr/bin/env bash
# Builds the Linux programs and runs each of them in turn. Every message box is
# drawn in the terminal and waits for Enter.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "the Linux build" cmake make g++ || exit 1

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null

for program in mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc; do
  [ -x "build/linux/bin/$program" ] || continue
  echo
  echo "=== $program ==="
  status=0
  "build/linux/bin/$program" || status=$?
  echo "($program ended with exit code $status)"
done
