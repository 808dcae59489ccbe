# The x86 stage's job in the guest (scripts/x86_test.sh puts it in the shared
# folder /job with the files it needs in /job/in): the Windows x86 suite
# drivers under 32-bit Wine, first against the build, then against the
# programs of the x86 ZIP unpacked. Each run's output goes to
# /job/out/<run>.log and a line "<run> exit <code> seconds <s>" to
# /job/out/runs.txt; the host reads the verdict from both.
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
  WINDOWS_BUILD_ROOT=$root timeout -k 10 "$limit" wine "$driver" "$@" >"$out/$name.log" 2>&1
  status=$?
  end_wine
  grep -E '^\[ *(PASSED|FAILED) *\]|^\[=+\] .* ran' "$out/$name.log"
  echo "$name exit $status seconds $(($(date +%s) - started))" | tee -a "$out/runs.txt"
}

run suite 1200 "$build" "$drivers/wine_suite_test.exe"
run quillpad 600 "$build" "$drivers/quillpad_test.exe" --gtest_filter='Demos/*'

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
