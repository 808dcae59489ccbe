#!/usr/bin/env bash
# Stands in for mke2fs in the tests of tests/x86/x86_guest.sh (X86_GUEST_MKE2FS):
# the image (the argument before the size) becomes a small file of zeros,
# and it says so on standard output, as mke2fs does even with -q.
set -euo pipefail
image=${*: -2:1}
head -c 65536 /dev/zero >"$image"
echo "Creating regular file $image"
