# shellcheck shell=bash
# Shared by the scripts that run the demos beside the Linux debug window
# (demo.sh, bench.sh, heap.sh): our viewer, quillpad, started in the
# background and stopped again, one way for all of them. Source it from the
# top of the source tree, with the linux preset built. No function waits
# without a bound, whatever state the viewer is in (a viewer stopped with
# Ctrl-Z or kill -STOP included).
#
#   start_viewer <log> [<output>]
#     Starts the viewer ($viewer_program, build/linux/bin/quillpad unless set
#     before sourcing) on the socket directory the environment names
#     (QUILLPAD_DIR, else the default), standard input closed, standard
#     error to <log>, standard output to <output> (else this terminal), and
#     waits at most 10 s for it to say it listens. Sets viewer_pid. When it
#     ends first or does not listen in time, prints its messages on standard
#     error and returns 1 (viewer_pid empty).
#   stop_viewer
#     Stops the viewer it started (SIGTERM, and SIGCONT, since a stopped
#     process takes no SIGTERM until it is continued) and waits for it to
#     end, killing it after 10 s; does nothing when none runs. Safe to call
#     twice, and from an EXIT trap.
#   wait_viewer_shown
#     Waits until the running viewer (this one, or the user's own) has
#     written to its terminal what it was sent so far, at most 2 s, so that
#     what the script prints next comes after it; returns at once when no
#     viewer runs. A viewer that does not answer within 4 s (stopped) is
#     named in one line on standard error, saying how to go on. Returns 0.

: "${viewer_program:=build/linux/bin/quillpad}"
viewer_pid=

start_viewer() {
  local log=$1 output=${2:-}
  if [ -n "$output" ]; then
    "$viewer_program" </dev/null >"$output" 2>"$log" &
  else
    "$viewer_program" </dev/null 2>"$log" &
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
    kill -TERM "$viewer_pid" 2>/dev/null || true
    kill -CONT "$viewer_pid" 2>/dev/null || true
    # It ends within about 4 s (it gives its terminal at most 2 s for the
    # display and 2 s for its messages); one that does not is killed.
    local _
    for _ in $(seq 200); do
      kill -0 "$viewer_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$viewer_pid" 2>/dev/null || true
    wait "$viewer_pid" 2>/dev/null || true
    viewer_pid=
  fi
}

wait_viewer_shown() {
  [ -x "$viewer_program" ] || return 0
  local said status=0
  said=$("$viewer_program" --wait-shown 2>&1 >/dev/null) || status=$?
  # 3: the viewer does not answer, and the line says which one and what to do.
  if [ "$status" -eq 3 ]; then
    printf '%s\n' "$said" >&2
  fi
  return 0
}
