#!/usr/bin/env bash
# Builds the Linux programs and runs each of them in turn. Every message box is
# drawn in the terminal and waits for Enter.
#
# The two MMX demos write to a debug window: our viewer, quillpad, is started
# in the background for the run and shows their lines in this terminal (if a
# viewer of yours is already running, the lines go to it instead).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "the Linux build" cmake make g++ || exit 1

# Only the programs and the viewer: the tests and benchmarks are built by
# scripts/test.sh. Each step of the build is shown as it happens.
echo "== Building the eight programs and the debug window viewer in build/linux/"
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

source scripts/viewer.sh
viewer_log=$(mktemp)
trap 'stop_viewer; rm -f "$viewer_log"' EXIT

# It says on standard error that it listens, or why it does not (another
# viewer of yours already runs: the lines go there).
if [ -x build/linux/bin/quillpad ]; then
  start_viewer "$viewer_log" 2>/dev/null || true
  cat "$viewer_log"
fi

# The eight programs, then the extra that shows the program frame at work.
for program in mmx_logic mmx_arith mmx_probe reg_edit reg_query reg_get block_copy msg_proc \
  frame_demo; do
  [ -x "build/linux/bin/$program" ] || continue
  echo
  if [ "$program" = frame_demo ]; then
    echo "=== frame_demo (an extra: a failure raised three calls down, caught by the program frame) ==="
  else
    echo "=== $program ==="
  fi
  # A debug window that does not answer (stopped with Ctrl-Z) holds the MMX
  # demos, as a hung window holds a Windows program's SendMessage: it is
  # named first, with what to do, instead of a silent wait.
  case $program in
    mmx_logic | mmx_arith) wait_viewer_shown ;;
  esac
  status=0
  "build/linux/bin/$program" || status=$?
  # The viewer's lines of the program first, then this line.
  case $program in
    mmx_logic | mmx_arith) wait_viewer_shown ;;
  esac
  echo "($program ended with exit code $status)"
done
