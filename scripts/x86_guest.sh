#!/usr/bin/env bash
# The x86 guest: a small Debian system that qemu-system-x86_64 emulates in
# software (no KVM needed), holding 32-bit Wine only. This machine runs no
# 32-bit code itself; the guest's kernel does, so the 32-bit Windows programs
# run there as they would on a 32-bit Windows.
#
#   scripts/x86_guest.sh build [--rebuild]
#       Makes the guest unless the cache holds one made from the same
#       packages, guest scripts and apt sources (--rebuild makes it anew);
#       prints its folder. Needs root and mmdebstrap; takes minutes.
#   scripts/x86_guest.sh cached
#       Exits with 0 when the cache holds the current guest (prints its folder).
#   scripts/x86_guest.sh folder
#       Prints the folder the current guest is kept in (whether made or not).
#   scripts/x86_guest.sh run JOB_FOLDER [SECONDS]
#       Boots the guest with JOB_FOLDER shared, runs JOB_FOLDER/job.sh as root
#       in the guest (its working folder /tmp, a memory file system), then
#       powers off. The guest's disk is left as it was (writes go to a
#       throw-away overlay). Output: JOB_FOLDER/job.log (what the job
#       printed, shown here as it comes), JOB_FOLDER/console.log (the guest's
#       console). Exits with the job's exit code; 124 when the guest did not
#       end within SECONDS (default 1800) and was stopped.
#
# Where the guest is kept: ${XDG_CACHE_HOME:-~/.cache}/lowlevel-demos/x86-guest
# (X86_GUEST_CACHE names another folder), one folder per key: a hash of the
# package list, the guest's scripts (scripts/x86_guest/) and the apt sources.
# A guest is built in a temporary folder there and takes its key's name only
# once complete, so a build that failed or was stopped is never used.
#
# A failed build leaves its logs in its temporary folder (building.*, removed
# by the next build); X86_GUEST_KEEP_FAILED=1 keeps its disk image there too.
#
# Every package comes from this machine's own apt sources, read when the
# guest is built (/etc/apt/sources.list.d, /etc/apt/sources.list).
#
# The commands it runs can be named, for the script's own tests:
# X86_GUEST_QEMU (qemu-system-x86_64), X86_GUEST_MMDEBSTRAP (mmdebstrap; a
# stand-in brings its own need of root), X86_GUEST_MKE2FS (mke2fs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
guest_scripts=$here/x86_guest
cache_root=${X86_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lowlevel-demos/x86-guest}
qemu_command=${X86_GUEST_QEMU:-qemu-system-x86_64}
mmdebstrap_command=${X86_GUEST_MMDEBSTRAP:-mmdebstrap}
mke2fs_command=${X86_GUEST_MKE2FS:-mke2fs}

# What goes into the guest beyond its files; part of its key.
recipe="debian amd64+i386 apt-variant ext4-6G initrd:virtio_pci,virtio_blk,ext4,crc32c_generic v1"

say() { echo "x86 guest: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

# The apt sources of this machine, as mmdebstrap takes them (files).
sources_files() {
  local file
  for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list; do
    [ -f "$file" ] && grep -q '^[^#[:space:]]' "$file" && echo "$file"
  done
  return 0
}

# The apt settings of this machine that fetching packages depends on (a proxy,
# an archive whose Release files are past their date).
apt_options() {
  local option value
  for option in Acquire::http::Proxy Acquire::https::Proxy Acquire::Check-Valid-Until \
    Acquire::Check-Date Acquire::Retries; do
    eval "$(apt-config shell value "$option")"
    [ -n "${value:-}" ] && echo "$option \"$value\";"
    value=
  done
  return 0
}

packages() {
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$guest_scripts/packages.txt"
}

suite() {
  (. /etc/os-release && echo "${VERSION_CODENAME:?}")
}

guest_key() {
  {
    echo "$recipe"
    suite
    cat "$guest_scripts/packages.txt" "$guest_scripts/init.sh" "$guest_scripts/session.sh" \
      "$guest_scripts/prepare.sh"
    sources_files | xargs cat
    apt_options
  } | sha256sum | cut -c1-16
}

guest_folder() {
  echo "$cache_root/$(guest_key)"
}

is_complete() {
  [ -f "$1/complete" ] && [ -f "$1/root.img" ] && [ -f "$1/vmlinuz" ] && [ -f "$1/initrd.img" ]
}

# boot <guest folder> <job folder> <seconds> <disk: overlay|write>
boot() {
  local guest=$1 job=$2 limit=$3 disk=$4
  local console=$job/console.log
  rm -f "$job/job.exit" "$job/job.log" "$console" "$job/qemu.log"
  local drive="file=$guest/root.img,format=raw,if=virtio,cache=unsafe"
  [ "$disk" = write ] && drive="file=$guest/root.img,format=raw,if=virtio"
  [ "$disk" = overlay ] && drive+=",snapshot=on"
  "$qemu_command" -accel tcg,thread=multi -smp 2 -m 2048 -cpu max,-smap \
    -display none -monitor none -serial "file:$console" -no-reboot -nic none \
    -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rootfstype=ext4 rw init=/usr/local/sbin/x86-guest-init panic=1" \
    -drive "$drive" \
    -virtfs "local,path=$job,mount_tag=job,security_model=none" \
    >"$job/qemu.log" 2>&1 </dev/null &
  local qemu=$! started=$SECONDS
  # What the job prints, as it comes.
  tail -n +1 -F --pid="$qemu" "$job/job.log" >&2 2>/dev/null &
  local follower=$!
  local status=0
  while kill -0 "$qemu" 2>/dev/null; do
    if ((SECONDS - started > limit)); then
      kill "$qemu" 2>/dev/null || true
      sleep 5
      kill -9 "$qemu" 2>/dev/null || true
      wait "$qemu" 2>/dev/null || true
      wait "$follower" 2>/dev/null || true
      say "the guest did not end within $limit s and was stopped. Its console: $console; the job's output: $job/job.log"
      tail -n 20 "$console" >&2 || true
      return 124
    fi
    sleep 2
  done
  wait "$qemu" || status=$?
  wait "$follower" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    say "qemu-system-x86_64 failed (exit code $status):"
    cat "$job/qemu.log" >&2
    return 1
  fi
  if [ ! -f "$job/job.exit" ]; then
    say "the guest ended before its job did. Its console ($console) ends:"
    tail -n 20 "$console" >&2 || true
    return 1
  fi
  say "the guest ran for $((SECONDS - started)) s"
  return "$(cat "$job/job.exit")"
}

build() {
  local rebuild=$1 final
  final=$(guest_folder)
  mkdir -p "$cache_root"
  # One build at a time; a second caller waits and then finds it built.
  exec 9>"$cache_root/.lock"
  flock 9
  if [ "$rebuild" = no ] && is_complete "$final"; then
    echo "$final"
    return 0
  fi
  [ -n "${X86_GUEST_MMDEBSTRAP:-}" ] || [ "$(id -u)" -eq 0 ] ||
    fail "building the guest needs root (mmdebstrap, and the files' owners in its disk image)"
  command -v "$mmdebstrap_command" >/dev/null || fail "$mmdebstrap_command is not installed"
  command -v "$mke2fs_command" >/dev/null || fail "$mke2fs_command is not installed"
  command -v "$qemu_command" >/dev/null || fail "$qemu_command is not installed"
  # What an earlier build left when it was stopped (no build runs: we hold the lock).
  rm -rf "$cache_root"/building.*

  local work started=$SECONDS
  work=$(mktemp -d "$cache_root/building.XXXXXX")
  # A failed build keeps its logs; its files too with X86_GUEST_KEEP_FAILED=1.
  # shellcheck disable=SC2064
  [ -n "${X86_GUEST_KEEP_FAILED:-}" ] || trap "rm -rf '$work/rootfs' '$work/root.img'" EXIT
  say "building the guest in $work"

  local -a sources options
  mapfile -t sources < <(sources_files)
  [ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources"
  mapfile -t options < <(apt_options)
  local include
  include=$(packages | paste -sd, -)
  say "mmdebstrap $(suite) from ${sources[*]} (log: $work/mmdebstrap.log)"
  if ! timeout 2400 "$mmdebstrap_command" --variant=apt --architectures=amd64,i386 \
    --include="$include" "${options[@]/#/--aptopt=}" \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" && echo MODULES=list >"$1/etc/initramfs-tools/conf.d/x86-guest"' \
    --customize-hook='printf "%s\n" virtio_pci virtio_blk ext4 crc32c_generic >>"$1/etc/initramfs-tools/modules"' \
    --customize-hook='chroot "$1" update-initramfs -u -k all' \
    "$(suite)" "$work/rootfs" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
    tail -n 30 "$work/mmdebstrap.log" >&2
    fail "mmdebstrap failed; its log: $work/mmdebstrap.log"
  fi
  say "packages installed after $((SECONDS - started)) s"

  cp "$(ls "$work"/rootfs/boot/vmlinuz-* | head -n 1)" "$work/vmlinuz"
  cp "$(ls "$work"/rootfs/boot/initrd.img-* | head -n 1)" "$work/initrd.img"
  install -m 755 "$guest_scripts/init.sh" "$work/rootfs/usr/local/sbin/x86-guest-init"
  install -d "$work/rootfs/usr/local/lib/x86-guest"
  install -m 644 "$guest_scripts/session.sh" "$work/rootfs/usr/local/lib/x86-guest/session.sh"
  if ! timeout 900 "$mke2fs_command" -q -t ext4 -L x86-guest -d "$work/rootfs" -F "$work/root.img" 6G; then
    fail "mke2fs could not make the disk image"
  fi
  rm -rf "$work/rootfs"
  say "disk image made after $((SECONDS - started)) s"

  # Wine's prefix, made once in the guest and kept on its disk.
  mkdir -p "$work/prepare"
  cp "$guest_scripts/prepare.sh" "$work/prepare/job.sh"
  if ! boot "$work" "$work/prepare" 1800 write; then
    fail "the guest's set-up failed; its logs: $work/prepare/job.log, $work/prepare/console.log"
  fi
  sync "$work/root.img"
  touch "$work/complete"
  trap - EXIT

  rm -rf "$final"
  mv -T "$work" "$final"
  # Older guests (made from other packages or scripts) are not used again.
  local other
  for other in "$cache_root"/*; do
    [ -d "$other" ] && [ "$other" != "$final" ] && rm -rf "$other"
  done
  say "guest built in $((SECONDS - started)) s: $final"
  echo "$final"
}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

case "${1:-}" in
  build)
    case "${2:-}" in
      "") build no ;;
      --rebuild) build yes ;;
      *) usage ;;
    esac
    ;;
  folder)
    guest_folder
    ;;
  cached)
    folder=$(guest_folder)
    is_complete "$folder" && echo "$folder"
    ;;
  run)
    [ $# -ge 2 ] && [ -f "$2/job.sh" ] || usage
    folder=$(guest_folder)
    is_complete "$folder" || fail "no guest is built; run: scripts/x86_guest.sh build"
    job=$(cd "$2" && pwd)
    boot "$folder" "$job" "${3:-1800}" overlay
    ;;
  *) usage ;;
esac
