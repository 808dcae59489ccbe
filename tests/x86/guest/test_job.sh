# The x86 stage's job in the guest (tests/x86/x86_test.sh puts it in the shared
# folder /job with the files it needs in /job/in): the Windows x86 suite
# drivers under 32-bit Wine, first against the build, then against the
# programs of the x86 ZIP unpacked, and the x86 build's step.exe stepping every
# program.
# Each run's output goes to /job/out/<run>.log, GoogleTest's results to
# /job/out/<run>.json (--gtest_output=json) and a line
# "<run> exit <code> seconds <s>" to /job/out/runs.txt; the host reads the
# verdict from these. /job/in/runs names the runs to make (all when missing).
set -u
. /usr/local/lib/x86-guest/session.sh
out=/job/out
mkdir -p "$out"
: >"$out/runs.txt"
start_display || exit 1

# On the guest's own disk: a program mapped straight from the shared folder
# reads zeros.
build=/tmp/x86/build
mkdir -p "$build"
cp -r /job/in/build/. "$build/"
drivers=$build/windows-x86/tests

# run <name> <seconds> <build root> <driver> [<argument>...]
run() {
  name=$1 limit=$2 root=$3 driver=$4
  shift 4
  echo "== $name: $(basename "$driver") $* (programs from $root)"
  started=$(date +%s)
  rm -f "$out/$name.json"
  # The results as the driver, a Windows program, names the file: Wine's
  # drive Z: is the guest's root.
  WINDOWS_BUILD_ROOT=$root timeout -k 10 "$limit" wine "$driver" "$@" \
    "--gtest_output=json:Z:/job/out/$name.json" >"$out/$name.log" 2>&1
  status=$?
  end_wine
  grep -E '^\[ *(PASSED|FAILED) *\]|^\[=+\] .* ran' "$out/$name.log"
  echo "$name exit $status seconds $(($(date +%s) - started))" | tee -a "$out/runs.txt"
}

# wanted <run>: whether the host asked for that run.
wanted() {
  [ ! -f /job/in/runs ] || grep -qx "$1" /job/in/runs
}

# The stepping view of the x86 build, as a learner runs it on a Linux desktop
# with 32-bit Wine: scripts/step.sh --windows-x86, the build's step.exe under
# Wine with the box watcher answering the boxes, for every program of
# programs.txt. Each with a named processor's CPUID answer, so that what a
# program that asks the processor shows is the same on every machine. Then a
# listing that is not its program's, refused.
if wanted step; then
  # The files scripts/step.sh reads (its --files), in their places.
  tree=/tmp/x86/tree
  mkdir -p "$tree"
  cp -r /job/in/tree/. "$tree/"
  # The list's reader is bash's; this job is run by sh.
  for program in $(cd "$tree" && bash -c '. scripts/lib/programs.sh && programs'); do
    echo "== step-$program: scripts/step.sh --windows-x86 --cpu core-i7-6500u $program"
    started=$(date +%s)
    STEP_BIN=$build/windows-x86/bin timeout -k 10 600 \
      "$tree/scripts/step.sh" --windows-x86 --cpu core-i7-6500u "$program" >"$out/step-$program.log" 2>&1
    status=$?
    end_wine
    tail -n 3 "$out/step-$program.log"
    echo "step-$program exit $status seconds $(($(date +%s) - started))" | tee -a "$out/runs.txt"
  done
  # mmx_logic's listing beside mmx_arith.exe: refused, naming why.
  refused=/tmp/x86/refused
  mkdir -p "$refused"
  cp "$build/windows-x86/bin/step.exe" "$build/windows-x86/bin/step-processors.txt" \
    "$build/windows-x86/bin/mmx_arith.exe" "$refused/"
  cp "$build/windows-x86/bin/mmx_logic.lst" "$refused/mmx_arith.lst"
  echo "== step-refused: step.exe mmx_arith beside mmx_logic's listing"
  started=$(date +%s)
  (cd "$refused" && timeout -k 10 300 wine step.exe mmx_arith) >"$out/step-refused.log" 2>&1
  status=$?
  end_wine
  cat "$out/step-refused.log"
  echo "step-refused exit $status seconds $(($(date +%s) - started))" | tee -a "$out/runs.txt"
fi

if wanted suite; then
  run suite 1200 "$build" "$drivers/wine_suite_test.exe"
fi
if wanted quillpad; then
  run quillpad 600 "$build" "$drivers/quillpad_test.exe" --gtest_filter='Demos/*'
fi

wanted zip || exit 0

# What a Windows user downloads: the ZIP's one folder stands where the
# drivers look for the build's programs, beside the suite's own helpers.
zip_root=/tmp/x86/zip
mkdir -p "$zip_root/unpacked" "$zip_root/windows-x86"
unzip -q /job/in/*-win32.zip -d "$zip_root/unpacked"
mv "$zip_root"/unpacked/* "$zip_root/windows-x86/bin"
cp -r "$build/windows-x86/wine-tests" "$zip_root/windows-x86/"
echo "The ZIP holds: $(ls "$zip_root/windows-x86/bin" | tr '\n' ' ')"
run zip 900 "$zip_root" "$drivers/wine_suite_test.exe" --gtest_filter='Programs/*'
run zip-quillpad 600 "$zip_root" "$drivers/quillpad_test.exe" \
  --gtest_filter='Demos/QuillpadWithDemo.HoldsExactly*'
