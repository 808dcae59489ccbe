# Sourced by the jobs in the x86 guest: the display and Wine settings they
# share. The prefix was made once when the guest was built and is kept in it.
export WINEPREFIX=/root/.wine
export WINEDEBUG=-all
# No downloads of add-ons, whose installers would show dialogs.
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=:1

# Starts Xvfb on the display; waits at most 30 s for its socket.
start_display() {
  Xvfb "$DISPLAY" -nolisten tcp -screen 0 1024x768x24 >/tmp/xvfb.log 2>&1 &
  tries=0
  while [ ! -S /tmp/.X11-unix/X1 ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
      echo "Xvfb did not start:"
      cat /tmp/xvfb.log
      return 1
    fi
    sleep 0.1
  done
}

# Ends every Wine process of the prefix and waits for the server to go.
end_wine() {
  timeout 60 wineserver -k 2>/dev/null
  timeout 60 wineserver -w 2>/dev/null
  return 0
}
