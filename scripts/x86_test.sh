#!/usr/bin/env bash
# The x86 stage of the test command: the 32-bit Windows programs run for real,
# under 32-bit Wine in the emulated x86 guest (scripts/x86_guest.sh, built on
# the first run and then kept). In one boot of the guest:
#   suite         the windows-x86 suite driver, whole: every program's boxes
#                 and exit code, the frame's raise and fault, the MMX demos
#                 against the test debug window
#   quillpad      quillpad.exe holding each MMX demo's lines (WM_GETTEXT)
#   zip           every program of the x86 ZIP, unpacked, run from it
#   zip-quillpad  the ZIP's quillpad.exe with each MMX demo
#   step          the stepping view of the x86 build (scripts/step.sh
#                 --windows-x86) for msg_proc, mmx_arith and block_copy, as a
#                 learner runs it on a Linux desktop with 32-bit Wine
# A run passes when it ended with 0 and GoogleTest's summary says every test
# that ran passed (a run that crashed inside Wine can still end with 0). The
# views of the step run are checked here, by step_x86_view_test.
# Needs build/windows-x86, the x86 ZIP in build/packages and the Linux build's
# tests (scripts/test.sh makes them first). Logs: build/x86-guest/.
#   X86_GUEST_LIMIT  seconds the guest may run (default 3600)
#   X86_RUNS         the runs to make, e.g. "step suite" (default: all of
#                    step suite quillpad zip; zip makes zip and zip-quillpad)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows-x86
views_test=build/linux/tests/step_x86_view_test
runs=${X86_RUNS:-step suite quillpad zip}
zip=$(ls build/packages/*-win32.zip 2>/dev/null | head -n 1 || true)
for needed in "$build/tests/wine_suite_test.exe" "$build/tests/quillpad_test.exe" \
  "$build/wine-tests/box_watcher.exe" "$build/bin/quillpad.exe" "$zip" "$views_test"; do
  if [ -z "$needed" ] || [ ! -f "$needed" ]; then
    echo "x86 stage: ${needed:-the x86 ZIP (build/packages/*-win32.zip)} is missing; build the linux and windows-x86 presets and run cpack --preset windows-x86 first" >&2
    exit 1
  fi
done

guest=$(scripts/x86_guest.sh build)
echo "x86 stage: the guest: $guest"

job=$PWD/build/x86-guest
rm -rf "$job"
mkdir -p "$job/in/build/windows-x86" "$job/out"
cp -r "$build/bin" "$build/test-programs" "$build/wine-tests" "$job/in/build/windows-x86/"
mkdir -p "$job/in/build/windows-x86/tests"
cp "$build"/tests/*.exe "$job/in/build/windows-x86/tests/"
cp "$zip" "$job/in/"
mkdir -p "$job/in/scripts"
cp scripts/step.sh scripts/step*.py scripts/packages.sh "$job/in/scripts/"
echo "$runs" | tr ' ' '\n' | grep . >"$job/in/runs"
cp scripts/x86_guest/test_job.sh "$job/job.sh"

status=0
scripts/x86_guest.sh run "$job" "${X86_GUEST_LIMIT:-3600}" || status=$?

# The runs asked for, by the names of their logs.
names=()
for run in $runs; do
  case $run in
    step) ;;
    zip) names+=(zip zip-quillpad) ;;
    *) names+=("$run") ;;
  esac
done

# The verdict of each run: its exit code and what it printed.
failed=()
if [[ " $runs " == *" step "* ]]; then
  for program in msg_proc mmx_arith block_copy; do
    line=$(grep "^step-$program exit " "$job/out/runs.txt" 2>/dev/null || true)
    code=$(echo "$line" | awk '{print $3}')
    if [ -z "$line" ]; then
      failed+=("step-$program (did not run to its end)")
    elif [ "$code" != 0 ]; then
      failed+=("step-$program (exit code $code; the view: build/x86-guest/out/step-$program.log)")
    fi
  done
  if STEP_X86_VIEWS=$job/out "$views_test" >"$job/out/step-check.log" 2>&1; then
    echo "x86 stage: step passed: the views of msg_proc, mmx_arith and block_copy show what the 32-bit build does"
  else
    grep -E '^\[  FAILED  \]|Failure|no line holding' "$job/out/step-check.log" | head -n 40
    failed+=("step (the views' check: build/x86-guest/out/step-check.log)")
  fi
fi
for name in "${names[@]}"; do
  log=$job/out/$name.log
  line=$(grep "^$name exit " "$job/out/runs.txt" 2>/dev/null || true)
  code=$(echo "$line" | awk '{print $3}')
  ran=$(grep -oE '^\[=+\] [0-9]+ tests? from .* ran' "$log" 2>/dev/null | grep -oE '[0-9]+' | head -n 1 || true)
  passed=$(grep -oE '^\[ +PASSED +\] [0-9]+' "$log" 2>/dev/null | grep -oE '[0-9]+$' || true)
  # A case the driver skips by itself (one that cannot be shown under Wine)
  # is neither a pass nor a failure: it is named below.
  skipped=$(grep -oE '^\[ +SKIPPED +\] [0-9]+ tests?,' "$log" 2>/dev/null | grep -oE '[0-9]+' || true)
  if [ -z "$line" ]; then
    failed+=("$name (did not run to its end)")
  elif [ "$code" != 0 ]; then
    failed+=("$name (exit code $code)")
  elif [ -z "$ran" ] || [ "$ran" = 0 ] || [ -z "$passed" ] ||
    [ $((passed + ${skipped:-0})) != "$ran" ]; then
    failed+=("$name (GoogleTest's summary: ${ran:-no} tests ran, ${passed:-none} passed, ${skipped:-none} skipped)")
  elif grep -q '^\[  FAILED  \]' "$log"; then
    failed+=("$name (a test failed)")
  else
    echo "x86 stage: $name passed: $passed tests ($(echo "$line" | awk '{print $5}') s)"
    if [ -n "$skipped" ]; then
      tr -d '\r' <"$log" | grep -E '^\[ +SKIPPED +\] [A-Za-z][^ ]*$' | sed "s/^/x86 stage: $name skipped: /"
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ] || [ "$status" -ne 0 ]; then
  for name in "${names[@]}"; do
    if grep -q '^\[  FAILED  \]' "$job/out/$name.log" 2>/dev/null; then
      echo "--- $name: the failures (whole output: build/x86-guest/out/$name.log)"
      # Each failure's report up to the line naming its test.
      awk '{ sub(/\r$/, "") }
           /: Failure$|: error:/ { show = 1 }
           /^\[  FAILED  \]/ { if (show) print; show = 0; next }
           /^\[ *(RUN|OK) *\]/ { show = 0 }
           show' "$job/out/$name.log" | head -n 120
    fi
  done
  [ "$status" -ne 0 ] && failed+=("the guest's job (exit code $status; console: $job/console.log)")
  echo "x86 stage FAILED after $SECONDS s: ${failed[*]}" >&2
  exit 1
fi
echo "x86 stage: every x86 run passed (the stage took $SECONDS s)"
