#!/usr/bin/env bash
# Builds the fuzz targets and runs each of them for a while from its seed
# corpus in fuzz/corpus/<target>/ (default 5 seconds each):
#   scripts/fuzz.sh            a short run of every target (the test command does this)
#   scripts/fuzz.sh 600        ten minutes each
#   scripts/fuzz.sh 600 wsprintf   one target
# New inputs found go to build/fuzz/work/<target>/, a crash to
# build/fuzz/crash-*; the committed seeds are never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
seconds=${1:-5}
only=${2:-}

# libFuzzer's run-time is only recommended by clang: named, so that it is there
# also where apt installs no recommended packages.
ensure_packages "the fuzz targets" clang libclang-rt-dev || exit 1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  [ -n "$only" ] && [ "$only" != "$target" ] && continue
  work="build/fuzz/work/$target"
  mkdir -p "$work"
  echo "== fuzz $target for ${seconds}s"
  log="build/fuzz/$target.log"
  status=0
  "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$work" "$seeds" >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added)|^[a-z_]+_fuzz: |ERROR|SUMMARY|Test unit written' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz $target found a fault (exit $status); the whole report is in $log"
    exit 1
  fi
done
