#!/usr/bin/env bash
# Makes every picture of docs/pictures/ again, in one run:
#   windows-<program>-<n>.png    the n-th message box of a Windows x64 program under
#                                Wine (mmx_logic without the debug window: its warning)
#   windows-quillpad-<demo>.png  quillpad.exe holding an MMX demo's lines
#   linux-<program>.png          a Linux program's run in an 80-column terminal, every
#                                box answered with Enter
#   linux-quillpad-<demo>.png    the Linux viewer after an MMX demo
#   browser-mmx_arith-step-by-step.png
#                                mmx_arith's page in a browser, at its step view
#
# Windows pictures come from a display of the script's own (Xvfb) with a small
# window manager (openbox) for the title bars and a Wine prefix of its own
# under build/pictures/; terminal pictures are tmux panes rendered with
# ImageMagick in DejaVu Sans Mono. Missing Debian packages are installed when
# running as root.
#
# The new pictures are made in build/pictures/new/ and replace the committed
# ones only once every one of them has been made: a run that fails leaves
# docs/pictures/ as it was. Every wait has a limit, and a wait that reaches it
# fails the run, naming what did not happen.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/programs.sh

ensure_packages "the pictures" cmake make g++ g++-mingw-w64-x86-64 xvfb wine64 openbox \
  xdotool imagemagick tmux fonts-dejavu-core chromium || exit 1

pictures=docs/pictures
work=$PWD/build/pictures
out=$work/new
rm -rf "$out"
mkdir -p "$pictures" "$work" "$out"

# Runs a command for at most the given seconds (then TERM, and KILL five
# seconds later); fails as the command does, or with the timeout's status.
within() {
  local seconds=$1
  shift
  timeout --kill-after=5 "$seconds" "$@"
}

echo "== building the Linux and Windows x64 programs"
mapfile -t programs < <(programs lesson)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target programs >/dev/null
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$(nproc)" --target programs >/dev/null

# Everything started here is ended here, by its process id.
xvfb_pid= openbox_pid= tmux_socket=pictures-$$ viewer_dir=
finish() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  if [ -n "${WINEPREFIX:-}" ]; then /usr/lib/wine/wineserver64 -k 2>/dev/null || true; fi
  for pid in $openbox_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "$viewer_dir" ] && rm -rf "$viewer_dir"
  return 0
}
trap finish EXIT

# A picture small enough to commit: few colours, no metadata.
shrink() {
  convert "$1" -strip -colors "${2:-32}" "PNG8:$1"
}

# --- Windows, under Wine --------------------------------------------------

display=150
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start on :$display" >&2; exit 1; }
export DISPLAY=":$display"
# Title bars as a message box has them: the caption and a close button, in a
# font small enough for the caption of a narrow box.
cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme>
    <name>Clearlooks</name>
    <titleLayout>LC</titleLayout>
    <font place="ActiveWindow"><name>DejaVu Sans</name><size>8</size><weight>normal</weight></font>
    <font place="InactiveWindow"><name>DejaVu Sans</name><size>8</size><weight>normal</weight></font>
  </theme>
</openbox_config>
XML
openbox --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
openbox_pid=$!

export WINEPREFIX=$work/wine-prefix WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
echo "== preparing the Wine prefix"
/usr/lib/wine/wineserver64 -k 2>/dev/null || true
within 300 /usr/lib/wine/wine64 wineboot -i >"$work/wine.log" 2>&1 ||
  { echo "wineboot did not prepare the prefix within 300 s (see $work/wine.log)" >&2; exit 1; }

windows_program() { echo "build/windows-x64/bin/$1.exe"; }

# The visible windows of a program, found by the class Wine gives them.
windows_of() {
  xdotool search --onlyvisible --classname "^$1\.exe$" 2>/dev/null || true
}

wait_for_window_of() {
  local id
  for _ in $(seq 300); do
    id=$(windows_of "$1" | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "no window of $1 appeared" >&2
  return 1
}

# The window with its title bar, once it has painted itself.
shoot_window() {
  sleep 0.7
  within 30 import -window "$1" -frame "$2"
  shrink "$2"
  echo "   $2"
}

# Presses a key in a window; activating it waits for the window manager,
# which may never answer for a window that has just gone.
press() {
  within 10 xdotool windowactivate --sync "$1" key "$2" 2>/dev/null || true
}

# Runs a program and takes each message box it shows, then presses OK. The
# program has a minute for all of its boxes.
shoot_boxes() {
  local program=$1 count=0 id seen=" " deadline=$((SECONDS + 60))
  /usr/lib/wine/wine64 "$(windows_program "$program")" >>"$work/wine.log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "$program was still running after 60 s ($count boxes taken)" >&2
      return 1
    fi
    for id in $(windows_of "$program"); do
      [[ "$seen" == *" $id "* ]] && continue
      seen+="$id "
      count=$((count + 1))
      shoot_window "$id" "$out/windows-$program-$count.png"
      press "$id" Return
    done
    sleep 0.2
  done
  wait "$pid" || true
  [ "$count" -gt 0 ] || { echo "$program showed no box" >&2; return 1; }
}

echo "== Windows message boxes"
# Each lesson's boxes. Of those that write to the debug window only the first,
# without the window: the others show the same warning.
first_writer=$(programs_needing debug-window | head -n 1)
for program in "${programs[@]}"; do
  program_needs "$program" debug-window && [ "$program" != "$first_writer" ] && continue
  shoot_boxes "$program"
done

echo "== quillpad.exe with each MMX demo"
/usr/lib/wine/wine64 "$(windows_program quillpad)" >>"$work/wine.log" 2>&1 &
quillpad_pid=$!
window=$(wait_for_window_of quillpad)
# Tall enough for every line of mmx_logic.
within 10 xdotool windowsize --sync "$window" 520 540 2>/dev/null || true
for demo in $(programs_needing debug-window); do
  within 60 /usr/lib/wine/wine64 "$(windows_program "$demo")" >>"$work/wine.log" 2>&1 ||
    { echo "$demo.exe did not end within 60 s" >&2; exit 1; }
  shoot_window "$window" "$out/windows-quillpad-$demo.png"
done
press "$window" alt+F4
for _ in $(seq 100); do
  kill -0 "$quillpad_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$quillpad_pid" 2>/dev/null; then
  echo "quillpad.exe did not close within 10 s" >&2
  exit 1
fi
wait "$quillpad_pid" || true

# --- Linux, in a terminal ------------------------------------------------

columns=80
rows=60
run_in_terminal() {
  tmux -L "$tmux_socket" -f /dev/null new-session -d -x "$columns" -y "$rows" -s "$1" \
    "env $2 bash --norc --noprofile -c 'printf \"\$ %s\\n\" \"$3\"; $3; sleep 600'"
}

pane_text() {
  tmux -L "$tmux_socket" capture-pane -p -t "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# Renders a text as a terminal would show it: light on dark, monospace. The
# text is drawn on a canvas large enough for it, then cut to what it covers
# (-annotate takes % and \ as escapes: both are doubled).
render_text() {
  local lines
  lines=$(wc -l <"$1")
  convert -size "1000x$((lines * 18 + 40))" xc:'#1d1f21' -font DejaVu-Sans-Mono -pointsize 13 \
    -fill '#d8d8d8' -annotate +10+20 "$(sed -e 's/\\/\\\\/g' -e 's/%/%%/g' "$1")" \
    -trim +repage -bordercolor '#1d1f21' -border 10 "$2"
  shrink "$2" 8
  echo "   $2"
}

# Runs a Linux program in a terminal, presses Enter at each box (the box's
# prompt is the last line on the screen while the program waits), and
# pictures the whole run.
shoot_terminal() {
  local program=$1 session=linux-$1 text answered=
  local finished=
  run_in_terminal "$session" "STANDIN_REGISTRY_DIR=$work/registry" "build/linux/bin/$program"
  for _ in $(seq 300); do
    sleep 0.1
    if [ "$(tmux -L "$tmux_socket" display -p -t "$session" '#{pane_current_command}')" = sleep ]; then
      finished=yes
      break
    fi
    text=$(pane_text "$session")
    # Each box once: the screen has changed since the last Enter.
    if [[ "$(tail -n 1 <<<"$text")" == "Press Enter"* && "$text" != "$answered" ]]; then
      tmux -L "$tmux_socket" send-keys -t "$session" Enter
      answered=$text
    fi
  done
  if [ -z "$finished" ]; then
    echo "$program did not end within 30 s in its terminal" >&2
    return 1
  fi
  pane_text "$session" >"$work/$session.txt"
  tmux -L "$tmux_socket" kill-session -t "$session"
  render_text "$work/$session.txt" "$out/$session.png"
}

echo "== Linux programs in a terminal"
rm -rf "$work/registry"
for program in "${programs[@]}"; do
  shoot_terminal "$program"
done

echo "== the Linux viewer with each MMX demo"
# A socket folder of a fixed name, so that the pictures come out the same.
viewer_dir=/tmp/quillpad-pictures
rm -rf "$viewer_dir"
mkdir -m 700 "$viewer_dir"
for demo in $(programs_needing debug-window); do
  session=linux-quillpad-$demo
  run_in_terminal "$session" "QUILLPAD_DIR=$viewer_dir" "build/linux/bin/quillpad"
  for _ in $(seq 100); do
    [ -S "$viewer_dir/quillpad.socket" ] && break
    sleep 0.1
  done
  [ -S "$viewer_dir/quillpad.socket" ] || { echo "the Linux viewer did not start within 10 s" >&2; exit 1; }
  QUILLPAD_DIR=$viewer_dir within 30 "build/linux/bin/$demo" </dev/null >/dev/null
  sleep 0.5
  pane_text "$session" >"$work/$session.txt"
  tmux -L "$tmux_socket" send-keys -t "$session" C-c
  sleep 0.3
  tmux -L "$tmux_socket" kill-session -t "$session"
  render_text "$work/$session.txt" "$out/$session.png"
done

echo "== a program page in a browser: mmx_arith's step view"
# The pages as the Linux packages carry them, styled by packaging/pages.css,
# in headless Chromium; a frame opened at the page's "Step by step" shows that
# part, as a reader who followed a link there sees it.
cmake --build build/linux --target step package_documents pages_html >/dev/null
rm -rf "$work/browser"
cmake --install build/linux --prefix "$work/browser" >/dev/null
documents=$work/browser/share/doc/lowlevel-demos
printf '%s\n' '<!DOCTYPE html><html><body style="margin:0">' \
  '<iframe src="docs/mmx_arith.html#step-by-step" width="1100" height="560" style="border:0">' \
  '</iframe></body></html>' >"$documents/at-step-by-step.html"
within 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --virtual-time-budget=5000 --window-size=1100,560 --user-data-dir="$work/browser-profile" \
  --screenshot="$out/browser-mmx_arith-step-by-step.png" \
  "file://$documents/at-step-by-step.html" >/dev/null 2>&1
[ -s "$out/browser-mmx_arith-step-by-step.png" ] ||
  { echo "Chromium made no picture of mmx_arith's page" >&2; exit 1; }

# Every picture was made: they replace the committed ones, all at once.
rm -f "$pictures"/*.png
mv "$out"/*.png "$pictures"/
echo "Pictures in $pictures:"
ls -l "$pictures"
