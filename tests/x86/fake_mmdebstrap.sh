#!/usr/bin/env bash
# Stands in for mmdebstrap in the tests of tests/x86/x86_guest.sh
# (X86_GUEST_MMDEBSTRAP): makes the few files the script takes from the root
# file system (a kernel, an initrd, /usr/local/sbin), with no packages.
#   FAKE_MMDEBSTRAP=fail   fails instead
#   FAKE_MMDEBSTRAP=wait   writes its process id to FAKE_MMDEBSTRAP_PID_FILE
#                          and waits, as a long download
set -euo pipefail
case ${FAKE_MMDEBSTRAP:-} in
  fail)
    echo "E: the fake mmdebstrap fails" >&2
    exit 1
    ;;
  wait)
    echo $$ >"$FAKE_MMDEBSTRAP_PID_FILE"
    exec -a "fake-mmdebstrap $FAKE_MMDEBSTRAP_PID_FILE" sleep 300
    ;;
esac
root=
for argument; do
  case $argument in
    */rootfs) root=$argument ;;
  esac
done
if [ -z "$root" ]; then
  echo "E: no target folder" >&2
  exit 1
fi
mkdir -p "$root/boot" "$root/usr/local/sbin"
echo "a kernel" >"$root/boot/vmlinuz-6.1.0-test-amd64"
echo "an initrd" >"$root/boot/initrd.img-6.1.0-test-amd64"
