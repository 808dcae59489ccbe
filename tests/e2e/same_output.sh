#!/usr/bin/env bash
# Runs every program of two builds unattended and fails unless each prints the
# same bytes and exits with 0 in both:
#   tests/e2e/same_output.sh <bin folder> <other bin folder>
# Each run gets an empty registry folder of its own and no debug window, so
# the two runs of a program start from the same state.
# The bin folders are named from the tree's root.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/programs.sh
first=$1 second=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  local bin=$1 program=$2 out=$3
  mkdir -p "$out.registry" "$out.viewer"
  chmod 700 "$out.viewer"
  status=0
  STANDIN_REGISTRY_DIR="$out.registry" QUILLPAD_DIR="$out.viewer" \
    "$bin/$program" </dev/null >"$out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$bin/$program exited with $status"
    cat "$out"
    return 1
  fi
}

failed=0
for program in $(programs); do
  run "$first" "$program" "$work/$program.first" || { failed=1; continue; }
  run "$second" "$program" "$work/$program.second" || { failed=1; continue; }
  if ! cmp -s "$work/$program.first" "$work/$program.second"; then
    echo "$program prints differently in $first and $second:"
    diff "$work/$program.first" "$work/$program.second" || true
    failed=1
  else
    echo "  $program: same output, exit code 0"
  fi
done
exit $failed
