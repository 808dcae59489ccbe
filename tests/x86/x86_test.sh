#!/usr/bin/env bash
# The x86 stage of the test command: the 32-bit Windows programs run for real,
# under 32-bit Wine in the emulated x86 guest (tests/x86/x86_guest.sh, built on
# the first run and then kept). In one boot of the guest:
#   suite         the windows-x86 suite driver, whole: every program's boxes
#                 and exit code, the frame's raise and fault, the MMX demos
#                 against the test debug window
#   quillpad      quillpad.exe holding each MMX demo's lines (WM_GETTEXT)
#   zip           every program of this version's x86 ZIP
#                 (build/packages/lowlevel-demos-<version>-win32.zip, the
#                 version in CMakeLists.txt's project()), unpacked, run from it
#   zip-quillpad  the ZIP's quillpad.exe with each MMX demo
#   step          the x86 build's step.exe stepping every program
#                 (scripts/step.sh --windows-x86, as a learner runs it on a
#                 Linux desktop with 32-bit Wine), and refusing a listing that
#                 is not its program's
# A GoogleTest run passes when it ended with 0 and its JSON results
# (--gtest_output=json) show at least one case passed, none failed, and none
# skipped but those listed in tests/wine/skips_under_wine.txt, the differences
# expected under Wine; a listed case that passes fails it too, so that the
# list is kept true (tests/x86/gtest_results.py reads them). The views of the
# step run are checked here, by step_x86_view_test, against the lines every
# build shows (tests/support/step_views.h) and those of the 32-bit build.
# What the guest wrote is read from copies in a folder of the host's, regular
# files only: the guest, root in its own system, may leave links there.
# Needs build/windows-x86, the x86 ZIP in build/packages, the Linux build's
# tests and python3 (scripts/test.sh makes and installs them first).
# Logs: build/x86-guest/out/ (each run's output and results),
# build/x86-guest/job.logs/console.log (the guest's console).
#   X86_GUEST_LIMIT  seconds the guest may run (a whole number from 1 to
#                    86400; default 3600)
#   X86_RUNS         the runs to make, e.g. "step suite" (default: all of
#                    step suite quillpad zip; zip makes zip and zip-quillpad)
# Stopped by a signal, it stops the guest (or its build) first.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/programs.sh

fail() {
  echo "x86 stage: $*" >&2
  exit 1
}

limit=${X86_GUEST_LIMIT:-3600}
if [[ ! $limit =~ ^[1-9][0-9]{0,4}$ ]] || [ "$limit" -gt 86400 ]; then
  echo "x86 stage: X86_GUEST_LIMIT must be a whole number of seconds from 1 to 86400, not '$limit'" >&2
  exit 2
fi

# What the stage started (the guest's build, then its run) is stopped with it.
child=''
stop() {
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM
# in_background <command>...: so that a signal is acted on at once.
in_background() {
  "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=''
  return "$status"
}

build=build/windows-x86
views_test=build/linux/tests/step_x86_view_test
expected_skips=tests/wine/skips_under_wine.txt
runs=${X86_RUNS:-step suite quillpad zip}
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version found in project(...) of CMakeLists.txt"
zip=build/packages/lowlevel-demos-$version-win32.zip
for needed in "$build/tests/wine_suite_test.exe" "$build/tests/quillpad_test.exe" \
  "$build/wine-tests/box_watcher.exe" "$build/bin/quillpad.exe" "$zip" "$views_test" \
  "$expected_skips"; do
  if [ ! -f "$needed" ]; then
    others=$(cd build/packages 2>/dev/null && ls -- *-win32.zip 2>/dev/null | tr '\n' ' ' || true)
    fail "$needed is missing${others:+ (build/packages holds $others)}; build the linux and windows-x86 presets and run cpack --preset windows-x86 first"
  fi
done
command -v python3 >/dev/null || fail "python3 is needed to read the runs' results"

in_background tests/x86/x86_guest.sh build

stage=$PWD/build/x86-guest
job=$stage/job
results=$stage/out
rm -rf "$stage"
mkdir -p "$job/in/build/windows-x86" "$job/out" "$results"
cp -r "$build/bin" "$build/test-programs" "$build/wine-tests" "$job/in/build/windows-x86/"
mkdir -p "$job/in/build/windows-x86/tests"
cp "$build"/tests/*.exe "$job/in/build/windows-x86/tests/"
cp "$zip" "$job/in/"
# The files the stepping view reads, as scripts/step.sh names them.
for file in $(scripts/step.sh --files); do
  mkdir -p "$job/in/tree/$(dirname "$file")"
  cp "$file" "$job/in/tree/$file"
done
echo "$runs" | tr ' ' '\n' | grep . >"$job/in/runs"
cp tests/x86/guest/test_job.sh "$job/job.sh"

status=0
in_background tests/x86/x86_guest.sh run "$job" "$limit" || status=$?

# What the guest wrote, copied to the host's own folder: regular files only.
# The guest has ended, so nothing changes the shared folder any more.
for file in "$job"/out/*; do
  if [ -f "$file" ] && [ ! -L "$file" ]; then
    cp -- "$file" "$results/"
  elif [ -e "$file" ] || [ -L "$file" ]; then
    echo "x86 stage: left out $file: the guest left it, and it is not a regular file"
  fi
done

# The runs asked for, by the names of their logs.
names=()
for run in $runs; do
  case $run in
    step) ;;
    zip) names+=(zip zip-quillpad) ;;
    *) names+=("$run") ;;
  esac
done

# The verdict of each run: its exit code and its results.
failed=()
if [[ " $runs " == *" step "* ]]; then
  for program in $(programs); do
    line=$(grep "^step-$program exit " "$results/runs.txt" 2>/dev/null || true)
    code=$(echo "$line" | awk '{print $3}')
    if [ -z "$line" ]; then
      failed+=("step-$program (did not run to its end)")
    elif [ "$code" != 0 ]; then
      failed+=("step-$program (exit code $code; the view: build/x86-guest/out/step-$program.log)")
    fi
  done
  # A refused listing ends step.exe with 1; the check reads what it said.
  grep -q "^step-refused exit " "$results/runs.txt" 2>/dev/null ||
    failed+=("step-refused (did not run to its end)")
  if STEP_X86_VIEWS=$results timeout 600 "$views_test" >"$results/step-check.log" 2>&1; then
    echo "x86 stage: step passed: the views of all $(programs | wc -l) programs show what the 32-bit build does, and a listing not its program's is refused"
  else
    grep -E '^\[  FAILED  \]|Failure|no line holding' "$results/step-check.log" | head -n 40 || true
    failed+=("step (the views' check: build/x86-guest/out/step-check.log)")
  fi
fi
for name in "${names[@]}"; do
  line=$(grep "^$name exit " "$results/runs.txt" 2>/dev/null || true)
  code=$(echo "$line" | awk '{print $3}')
  if [ -z "$line" ]; then
    failed+=("$name (did not run to its end)")
    continue
  fi
  [ "$code" = 0 ] || failed+=("$name (exit code $code; its output: build/x86-guest/out/$name.log)")
  if python3 tests/x86/gtest_results.py --expected-skips "$expected_skips" --run "$name" \
    "$results/$name.json" | sed 's/^/x86 stage: /'; then
    [ "$code" = 0 ] && echo "x86 stage: $name passed ($(echo "$line" | awk '{print $5}') s)"
  else
    failed+=("$name (its results: build/x86-guest/out/$name.json; its output: build/x86-guest/out/$name.log)")
  fi
done

if [ ${#failed[@]} -gt 0 ] || [ "$status" -ne 0 ]; then
  [ "$status" -ne 0 ] && failed+=("the guest's job (exit code $status; console: build/x86-guest/job.logs/console.log)")
  echo "x86 stage FAILED after $SECONDS s: ${failed[*]}" >&2
  exit 1
fi
echo "x86 stage: every x86 run passed (the stage took $SECONDS s)"
