#!/usr/bin/env bash
# Stands in for qemu-system-x86_64 in the tests of tests/x86/x86_guest.sh and
# tests/x86/x86_test.sh (X86_GUEST_QEMU): it does to the shared folder what a
# guest would, at once, with no guest.
#   FAKE_QEMU_PID_FILE  gets this process's id first
#   FAKE_GUEST_LEAVES   a folder whose contents (symbolic links as links) it
#                       puts in the shared folder, as the guest's job would
#   FAKE_GUEST_SLEEP    seconds to wait then, as a guest that does not end
# Then, unless the shared folder holds one, it writes job.exit (0) and ends.
set -euo pipefail
shared=''
console=''
while [ $# -gt 0 ]; do
  case $1 in
    -virtfs)
      shared=$(echo "$2" | sed -n 's/^local,path=\([^,]*\),.*/\1/p')
      shift
      ;;
    -serial)
      console=${2#file:}
      shift
      ;;
  esac
  shift
done
[ -n "${FAKE_QEMU_PID_FILE:-}" ] && echo $$ >"$FAKE_QEMU_PID_FILE"
if [ -z "$shared" ] || [ -z "$console" ]; then
  echo "fake qemu: no -virtfs or -serial file: given" >&2
  exit 1
fi
echo "fake guest: booted" >>"$console"
echo "the job's output" >>"$shared/job.log"
if [ -n "${FAKE_GUEST_LEAVES:-}" ]; then
  cp -a --remove-destination "$FAKE_GUEST_LEAVES/." "$shared/"
fi
if [ -n "${FAKE_GUEST_SLEEP:-}" ]; then
  # Named for the test, which looks for what is left of it by its folder.
  exec -a "fake-qemu ${FAKE_QEMU_PID_FILE:-}" sleep "$FAKE_GUEST_SLEEP"
fi
[ -e "$shared/job.exit" ] || [ -L "$shared/job.exit" ] || echo 0 >"$shared/job.exit"
echo "fake guest: powering off" >>"$console"
