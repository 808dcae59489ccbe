# The x86 guest's one-time set-up, run in the guest while it is built (the
# host script keeps the guest only when this ended with 0): Wine's prefix,
# whose first start takes minutes under emulation, made once and kept.
set -u
. /usr/local/lib/x86-guest/session.sh
start_display || exit 1
# Wine's own complaints are wanted here, should the prefix not come out whole.
export WINEDEBUG=err+all
rm -rf "$WINEPREFIX"
echo "wineboot -i"
timeout 1500 wine wineboot -i
echo "wineboot ended with exit code $?"
# Under emulation on a busy machine the prefix's set-up can outlast the time
# Wine's loader waits for it (its "boot event wait timed out"): the set-up
# goes on in the background. Wait for it to end, never kill it.
timeout 1500 wineserver -w
echo "Wine's processes have ended"
# Judged by what it made, and by a Windows program that runs in it: no
# debugger is named for an unhandled processor fault, so Wine starts none (its
# own would end the process from outside, with an exit code that depends on
# timing) and the process ends at once with the fault's code, as on a Windows
# without a debugger.
for made in system.reg user.reg drive_c/windows/system32/kernel32.dll; do
  if [ ! -e "$WINEPREFIX/$made" ]; then
    echo "the prefix lacks $made"
    exit 1
  fi
done
timeout 600 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d '' /f
status=$?
timeout 600 wineserver -w
if [ "$status" -ne 0 ]; then
  echo "reg add ended with exit code $status"
  exit 1
fi
# Nothing 64-bit: Wine's loader is 32-bit only here.
if [ -e /usr/lib/wine/wine64 ]; then
  echo "64-bit Wine is installed in the guest"
  exit 1
fi
echo "the prefix is ready"
