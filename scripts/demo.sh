#!/usr/bin/env bash
# Builds the Linux programs and runs each of them in turn. Every message box is
# drawn in the terminal and waits for Enter.
#
# The two MMX demos write to a debug window: our viewer, quillpad, is started
# in the background for the run and shows their lines in this terminal (if a
# viewer of yours is already running, the lines go to it instead).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/programs.sh

ensure_packages "the Linux build" cmake make g++ || exit 1

# Only the programs and the viewer: the tests and benchmarks are built by
# scripts/test.sh. Each step of the build is shown as it happens.
echo "== Building the programs and the debug window viewer in build/linux/"
cmake --preset linux >/dev/null
build_log=$(mktemp)
if ! cmake --build --preset linux --target programs -j "$(nproc)" 2>&1 | tee "$build_log" |
  sed -unE 's|^\[ *([0-9]+%)\] Building CXX object (.*)/CMakeFiles/[^/]*\.dir/(.*)\.o$|  [\1] compiling \2/\3|p
           s|^\[ *([0-9]+%)\] Linking CXX executable (.*)$|  [\1] linking \2|p'; then
  cat "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

# Where reg_edit, reg_query and reg_get keep the registry (see the README).
if [ -n "${STANDIN_REGISTRY_DIR:-}" ]; then
  registry_dir=$STANDIN_REGISTRY_DIR
elif [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  registry_dir=$XDG_DATA_HOME/lowlevel-demos/registry
else
  registry_dir=$HOME/.local/share/lowlevel-demos/registry
fi
echo "== The programs are in build/linux/bin/. The registry programs read and write"
echo "   the hive files in $registry_dir/"
echo "   Every message box waits for Enter; Ctrl-C ends the run."

source scripts/lib/viewer.sh
viewer_log=$(mktemp)
trap 'stop_viewer; rm -f "$viewer_log"' EXIT

# It says on standard error that it listens, or why it does not (another
# viewer of yours already runs: the lines go there).
if [ -x build/linux/bin/quillpad ]; then
  start_viewer "$viewer_log" 2>/dev/null || true
  cat "$viewer_log"
fi

# The lessons, then the extras beside them (the program frame at work),
# each extra with what it shows: its manual page's summary.
for program in $(programs lesson) $(programs extra); do
  [ -x "build/linux/bin/$program" ] || continue
  echo
  if [ "$(program_kind "$program")" = extra ]; then
    summary=$(sed -n "s/^lowlevel-demos-$program - //p" "packaging/man/$program.md" 2>/dev/null)
    echo "=== $program (an extra${summary:+: $summary}) ==="
  else
    echo "=== $program ==="
  fi
  # A debug window that does not answer (stopped with Ctrl-Z) holds the MMX
  # demos, as a hung window holds a Windows program's SendMessage: it is
  # named first, with what to do, instead of a silent wait.
  program_needs "$program" debug-window && wait_viewer_shown
  status=0
  "build/linux/bin/$program" || status=$?
  # The viewer's lines of the program first, then this line.
  program_needs "$program" debug-window && wait_viewer_shown
  echo "($program ended with exit code $status)"
done
