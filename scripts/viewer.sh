# Shared by the scripts that run the demos beside the Linux debug window
# (demo.sh, bench.sh, heap.sh): our viewer, quillpad, started in the
# background and stopped again, one way for all of them. Source it from the
# top of the source tree, with the linux preset built.
#
#   start_viewer <log> [<output>]
#     Starts build/linux/bin/quillpad on the socket directory the environment
#     names (QUILLPAD_DIR, else the default), standard input closed, standard
#     error to <log>, standard output to <output> (else this terminal), and
#     waits at most 10 s for it to say it listens. Sets viewer_pid. When it
#     ends first or does not listen in time, prints its messages on standard
#     error and returns 1 (viewer_pid empty).
#   stop_viewer
#     Stops the viewer it started (SIGTERM) and waits for it to end; does
#     nothing when none runs. Safe to call twice, and from an EXIT trap.
#   wait_viewer_shown
#     Waits until the running viewer (this one, or the user's own) has
#     written to its terminal what it was sent so far, at most 2 s, so that
#     what the script prints next comes after it; returns at once when no
#     viewer runs.

viewer_pid=

start_viewer() {
  local log=$1 output=${2:-}
  if [ -n "$output" ]; then
    build/linux/bin/quillpad </dev/null >"$output" 2>"$log" &
  else
    build/linux/bin/quillpad </dev/null 2>"$log" &
  fi
  viewer_pid=$!
  local _
  for _ in $(seq 200); do
    grep -q "is open on" "$log" && return 0
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$log" >&2
  stop_viewer
  return 1
}

stop_viewer() {
  if [ -n "$viewer_pid" ]; then
    kill "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
    viewer_pid=
  fi
}

wait_viewer_shown() {
  [ -x build/linux/bin/quillpad ] || return 0
  build/linux/bin/quillpad --wait-shown 2>/dev/null || true
}
