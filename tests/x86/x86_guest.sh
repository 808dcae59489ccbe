#!/usr/bin/env bash
# The x86 guest: a small Debian system that qemu-system-x86_64 emulates in
# software (no KVM needed), holding 32-bit Wine only. This machine runs no
# 32-bit code itself; the guest's kernel does, so the 32-bit Windows programs
# run there as they would on a 32-bit Windows.
#
#   tests/x86/x86_guest.sh build [--rebuild]
#       Makes the guest unless the cache holds a whole one made by the same
#       steps (this script's code), packages, guest scripts and apt sources
#       (--rebuild makes it anew); prints its folder. Needs root and
#       mmdebstrap; takes minutes.
#   tests/x86/x86_guest.sh cached
#       Exits with 0 when the cache holds the current guest, whole (prints its
#       folder).
#   tests/x86/x86_guest.sh folder
#       Prints the folder the current guest is kept in (whether made or not).
#   tests/x86/x86_guest.sh run JOB_FOLDER [SECONDS]
#       Boots the guest with JOB_FOLDER shared, runs JOB_FOLDER/job.sh as root
#       in the guest (its working folder /tmp, a memory file system), then
#       powers off. Needs no root. The guest's disk is left as it was (writes
#       go to a throw-away overlay). Output: JOB_FOLDER/job.log (what the job
#       printed, shown here as it comes); beside the shared folder, in
#       JOB_FOLDER.logs/ where the guest cannot write, console.log (the
#       guest's console) and qemu.log. Exits with the job's exit code; 124 when
#       the guest did not end within SECONDS (a whole number from 1 to 86400,
#       default 1800) and was stopped; 2 when SECONDS is not such a number.
#       Ended early (a signal, an error), it stops the guest first.
#
# Where the guests are kept: the folder x86-guest in the folder X86_GUEST_CACHE
# names (default ${XDG_CACHE_HOME:-~/.cache}/lowlevel-demos), one folder per
# key: a hash of this script's code (its functions as bash reads them, so not
# its comments), the package list, the guest's scripts (tests/x86/guest/) and
# the apt sources. A guest is built in a temporary folder there (building.*,
# marked as this script's before anything goes in) and takes its key's name
# only once complete, with a mark holding the sizes of its files: a build that
# failed or was stopped, or a file cut short since, is never used. A build
# removes only what it made: older guests (a key's name, holding that mark) and
# its own temporary folders; anything else there is left alone.
#
# One build at a time: the folder itself is locked (no lock file is opened). A
# second build waits at most X86_GUEST_LOCK_WAIT seconds (default 7200) and
# says which process it waits for.
#
# A failed build leaves its logs in its temporary folder (removed by the next
# build); X86_GUEST_KEEP_FAILED=1 keeps its disk image there too.
#
# The guest is this machine's own Debian release (VERSION_CODENAME in
# /etc/os-release), every package from this machine's own apt sources, read
# when the guest is built (/etc/apt/sources.list.d, /etc/apt/sources.list).
#
# The commands it runs can be named, for the script's own tests:
# X86_GUEST_QEMU (qemu-system-x86_64), X86_GUEST_MMDEBSTRAP (mmdebstrap; a
# stand-in brings its own need of root), X86_GUEST_MKE2FS (mke2fs).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self=$here/$(basename "${BASH_SOURCE[0]}")
guest_scripts=$here/guest
guests=${X86_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lowlevel-demos}/x86-guest
qemu_command=${X86_GUEST_QEMU:-qemu-system-x86_64}
mmdebstrap_command=${X86_GUEST_MMDEBSTRAP:-mmdebstrap}
mke2fs_command=${X86_GUEST_MKE2FS:-mke2fs}
# The first line of a complete guest's mark; the file a build's temporary
# folder holds from its start.
complete_mark="lowlevel-demos x86 guest, complete"
build_mark=.x86-guest-build

say() { echo "x86 guest: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

# checked_seconds <value> <what it is>: a whole number of seconds from 1 to
# 86400 (a day), or the script ends with 2 before it started anything.
checked_seconds() {
  if [[ ! $1 =~ ^[1-9][0-9]{0,4}$ ]] || [ "$1" -gt 86400 ]; then
    say "$2 must be a whole number of seconds from 1 to 86400, not '$1'"
    exit 2
  fi
}

# ---- what this script started, ended however the script ends ----

qemu_pid='' follower_pid='' step_pid='' nap_pid=''
remove_on_exit=()

# end_process <pid> [group]: asked to end, then killed when it has not
# within 10 s; with "group", its whole process group (timeout makes one of
# its own: mmdebstrap's apt and dpkg end with it).
end_process() {
  local pid=$1 target=$1 tries=0
  [ -n "$pid" ] || return 0
  [ "${2:-}" = group ] && kill -0 -- "-$pid" 2>/dev/null && target=-$pid
  kill -TERM -- "$target" 2>/dev/null || return 0
  while kill -0 -- "$target" 2>/dev/null && [ "$tries" -lt 50 ]; do
    sleep 0.2
    tries=$((tries + 1))
  done
  kill -KILL -- "$target" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

on_exit() {
  end_process "$step_pid" group
  end_process "$qemu_pid"
  end_process "$follower_pid"
  end_process "$nap_pid"
  if [ ${#remove_on_exit[@]} -gt 0 ]; then
    rm -rf --one-file-system "${remove_on_exit[@]}"
  fi
}
trap on_exit EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

# A long step runs in the background, so that a signal is acted on at once
# (bash runs a trap only once the command in the foreground has ended).
# bounded <seconds> <command>...: the command, stopped after <seconds>.
bounded() {
  local limit=$1
  shift
  timeout "$limit" "$@" &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=''
  return "$status"
}

nap() {
  sleep "$1" &
  nap_pid=$!
  wait "$nap_pid" || true
  nap_pid=''
}

# ---- the guest's key ----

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

# Every function of this script as bash reads it: the steps that shape the
# guest are all in functions, and a change to a comment changes nothing here.
own_code() {
  local name
  for name in $(sed -n 's/^\([a-z_][a-z0-9_]*\)() {.*/\1/p' "$self"); do
    declare -f "$name"
  done
}

guest_key() {
  {
    own_code
    echo "$qemu_command $mmdebstrap_command $mke2fs_command"
    suite
    cat "$guest_scripts/packages.txt" "$guest_scripts/init.sh" "$guest_scripts/session.sh" \
      "$guest_scripts/prepare.sh"
    local file
    while IFS= read -r file; do cat "$file"; done < <(sources_files)
    apt_options
  } | sha256sum | cut -c1-16
}

guest_folder() {
  echo "$guests/$(guest_key)"
}

# ---- what is kept ----

# The guest's files, each with its size, under the mark's first line.
complete_mark_of() {
  local file
  echo "$complete_mark"
  for file in root.img vmlinuz initrd.img; do
    echo "$file $(stat -c %s "$1/$file")"
  done
}

# A guest whose files are all there, at the sizes they had when it was made.
is_complete() {
  local file
  for file in complete root.img vmlinuz initrd.img; do
    [ -f "$1/$file" ] && [ ! -L "$1/$file" ] || return 1
  done
  [ "$(cat "$1/complete")" = "$(complete_mark_of "$1")" ]
}

# A guest this script made: a key's name, holding a complete mark (whole or not).
made_guest() {
  [[ $(basename "$1") =~ ^[0-9a-f]{16}$ ]] && [ -d "$1" ] && [ ! -L "$1" ] &&
    [ -f "$1/complete" ] && [ ! -L "$1/complete" ]
}

# A temporary folder of this script's builds: its mark is written first.
made_build() {
  [[ $(basename "$1") == building.* ]] && [ -d "$1" ] && [ ! -L "$1" ] &&
    [ -f "$1/$build_mark" ] && [ ! -L "$1/$build_mark" ]
}

# The guests' folder, made when missing; refused when it is another user's.
guests_folder() {
  mkdir -p "$guests"
  [ -d "$guests" ] && [ -O "$guests" ] || fail "$guests is not a folder of this user's"
}

# One build at a time. The lock is the guests' folder itself, opened for
# reading: nothing is created, emptied or followed to another file. The note
# of who holds it is written beside it and renamed into place.
take_lock() {
  local wait=$1
  exec 9<"$guests"
  if ! flock -n 9; then
    say "waiting for the build that holds $guests, at most $wait s (X86_GUEST_LOCK_WAIT): $(lock_holder)"
    if ! bounded "$wait" flock 9; then
      fail "gave up after $wait s waiting for the build that holds $guests: $(lock_holder)"
    fi
  fi
  local note
  note=$(mktemp "$guests/.holder.XXXXXX")
  echo "process $$ ($self build, since $(date '+%F %T'))" >"$note"
  mv -f -T "$note" "$guests/.holder"
}

lock_holder() {
  if [ -f "$guests/.holder" ] && [ ! -L "$guests/.holder" ]; then
    head -c 300 "$guests/.holder"
  else
    echo "a process that has not said which it is"
  fi
}

# ---- booting ----

# A folder of the host's beside the shared one, where the guest cannot write:
# made when missing, refused when it is a link or another user's.
host_folder() {
  [ ! -L "$1" ] || fail "$1 is a symbolic link; the guest's logs are not written through it"
  mkdir -p "$1"
  [ -d "$1" ] && [ -O "$1" ] || fail "$1 is not a folder of this user's"
}

# The exit code the job left in job.exit, once the guest has ended (nothing
# writes in the shared folder then); the guest is root in its own system and
# may leave anything there, a link to a file of the host's included.
job_exit_code() {
  local file=$1/job.exit code
  if [ -L "$file" ] || { [ -e "$file" ] && [ ! -f "$file" ]; }; then
    say "$file is not a regular file; it is not read"
    return 1
  fi
  if [ ! -f "$file" ]; then
    say "the guest ended before its job did (it left no job.exit)"
    return 1
  fi
  code=$(head -c 8 "$file" | tr -d '\n')
  if [[ ! $code =~ ^[0-9]{1,3}$ ]] || [ "$code" -gt 255 ]; then
    say "$file holds no exit code"
    return 1
  fi
  echo "$code"
}

# boot <guest folder> <job folder> <seconds> <disk: overlay|write>
boot() {
  local guest=$1 job=$2 limit=$3 disk=$4
  local logs=$job.logs
  host_folder "$logs"
  local console=$logs/console.log qemu_log=$logs/qemu.log
  rm -f "$job/job.exit" "$job/job.log" "$console" "$qemu_log" || return 1
  # The job's output: made here and opened before the guest starts, so that
  # what is shown is this file, not whatever the guest puts at its name.
  (set -C && : >"$job/job.log") || return 1
  local job_log
  exec {job_log}<"$job/job.log" || return 1
  local drive="file=$guest/root.img,format=raw,if=virtio,cache=unsafe"
  [ "$disk" = write ] && drive="file=$guest/root.img,format=raw,if=virtio"
  [ "$disk" = overlay ] && drive+=",snapshot=on"
  # Should this script be killed outright, its qemu is killed too.
  local -a killed_with_us=()
  command -v setpriv >/dev/null && killed_with_us=(setpriv --pdeathsig KILL)
  "${killed_with_us[@]}" "$qemu_command" -accel tcg,thread=multi -smp 2 -m 2048 -cpu max,-smap \
    -display none -monitor none -serial "file:$console" -no-reboot -nic none \
    -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rootfstype=ext4 rw init=/usr/local/sbin/x86-guest-init panic=1" \
    -drive "$drive" \
    -virtfs "local,path=$job,mount_tag=job,security_model=none" \
    >"$qemu_log" 2>&1 </dev/null &
  qemu_pid=$!
  local started=$SECONDS
  say "the guest is starting (qemu process $qemu_pid, at most $limit s; its console: $console)"
  # What the job prints, as it comes.
  tail -n +1 -f --pid="$qemu_pid" <&"$job_log" >&2 2>/dev/null &
  follower_pid=$!
  exec {job_log}<&-
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if ((SECONDS - started >= limit)); then
      end_process "$qemu_pid"
      qemu_pid=''
      end_process "$follower_pid"
      follower_pid=''
      say "the guest did not end within $limit s and was stopped. Its console: $console; the job's output: $job/job.log"
      tail -n 20 "$console" >&2 || true
      return 124
    fi
    nap 1
  done
  local status=0
  wait "$qemu_pid" || status=$?
  qemu_pid=''
  # The follower shows the rest of the output and ends with qemu.
  local tries=0
  while kill -0 "$follower_pid" 2>/dev/null && [ "$tries" -lt 25 ]; do
    nap 0.2
    tries=$((tries + 1))
  done
  end_process "$follower_pid"
  follower_pid=''
  if [ "$status" -ne 0 ]; then
    say "$qemu_command failed (exit code $status):"
    cat "$qemu_log" >&2
    return 1
  fi
  local code
  if ! code=$(job_exit_code "$job"); then
    say "the guest's console ($console) ends:"
    tail -n 20 "$console" >&2 || true
    return 1
  fi
  say "the guest ran for $((SECONDS - started)) s"
  return "$code"
}

# ---- building ----

build() {
  local rebuild=$1 final lock_wait=${X86_GUEST_LOCK_WAIT:-7200}
  checked_seconds "$lock_wait" X86_GUEST_LOCK_WAIT
  final=$(guest_folder)
  guests_folder
  take_lock "$lock_wait"
  if [ "$rebuild" = no ] && is_complete "$final"; then
    echo "$final"
    return 0
  fi
  [ -n "${X86_GUEST_MMDEBSTRAP:-}" ] || [ "$(id -u)" -eq 0 ] ||
    fail "building the guest needs root (mmdebstrap, and the files' owners in its disk image)"
  command -v "$mmdebstrap_command" >/dev/null || fail "$mmdebstrap_command is not installed"
  command -v "$mke2fs_command" >/dev/null || fail "$mke2fs_command is not installed"
  command -v "$qemu_command" >/dev/null || fail "$qemu_command is not installed"
  if [ -e "$final" ] && ! made_guest "$final"; then
    fail "$final is in the way, and this script did not make it"
  fi
  # What an earlier build left when it failed or was stopped (no build runs:
  # this one holds the lock).
  local other
  for other in "$guests"/building.*; do
    if made_build "$other"; then
      say "removing what an unfinished build left: $other"
      rm -rf --one-file-system "$other"
    elif [ -e "$other" ]; then
      say "leaving $other alone: this script did not make it"
    fi
  done

  local work started=$SECONDS
  work=$(mktemp -d "$guests/building.XXXXXX")
  echo "a guest being built by $self" >"$work/$build_mark"
  # A failed build keeps its logs; its files too with X86_GUEST_KEEP_FAILED=1.
  [ -n "${X86_GUEST_KEEP_FAILED:-}" ] || remove_on_exit=("$work/rootfs" "$work/root.img")
  say "building the guest in $work"

  local -a sources options
  mapfile -t sources < <(sources_files)
  [ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources"
  mapfile -t options < <(apt_options)
  local include
  include=$(packages | paste -sd, -)
  say "mmdebstrap $(suite) from ${sources[*]} (log: $work/mmdebstrap.log)"
  if ! bounded 2400 "$mmdebstrap_command" --variant=apt --architectures=amd64,i386 \
    --include="$include" "${options[@]/#/--aptopt=}" \
    --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" && echo MODULES=list >"$1/etc/initramfs-tools/conf.d/x86-guest"' \
    --customize-hook='printf "%s\n" virtio_pci virtio_blk ext4 crc32c_generic >>"$1/etc/initramfs-tools/modules"' \
    --customize-hook='chroot "$1" update-initramfs -u -k all' \
    "$(suite)" "$work/rootfs" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
    tail -n 30 "$work/mmdebstrap.log" >&2
    fail "mmdebstrap failed; its log: $work/mmdebstrap.log"
  fi
  say "packages installed after $((SECONDS - started)) s"

  local -a kernels initrds
  kernels=("$work"/rootfs/boot/vmlinuz-*)
  initrds=("$work"/rootfs/boot/initrd.img-*)
  [ -f "${kernels[0]}" ] && [ -f "${initrds[0]}" ] || fail "mmdebstrap installed no kernel or initrd"
  cp "${kernels[0]}" "$work/vmlinuz"
  cp "${initrds[0]}" "$work/initrd.img"
  install -m 755 "$guest_scripts/init.sh" "$work/rootfs/usr/local/sbin/x86-guest-init"
  install -d "$work/rootfs/usr/local/lib/x86-guest"
  install -m 644 "$guest_scripts/session.sh" "$work/rootfs/usr/local/lib/x86-guest/session.sh"
  # Its output goes to its log: this script's own output is the guest's folder.
  if ! bounded 900 "$mke2fs_command" -q -t ext4 -L x86-guest -d "$work/rootfs" -F "$work/root.img" 6G \
    >"$work/mke2fs.log" 2>&1; then
    tail -n 30 "$work/mke2fs.log" >&2
    fail "mke2fs could not make the disk image; its log: $work/mke2fs.log"
  fi
  rm -rf --one-file-system "$work/rootfs"
  say "disk image made after $((SECONDS - started)) s"

  # Wine's prefix, made once in the guest and kept on its disk.
  mkdir -p "$work/prepare"
  cp "$guest_scripts/prepare.sh" "$work/prepare/job.sh"
  if ! boot "$work" "$work/prepare" 1800 write; then
    fail "the guest's set-up failed; its logs: $work/prepare/job.log, $work/prepare.logs/console.log"
  fi
  sync "$work/root.img"
  complete_mark_of "$work" >"$work/complete"
  rm -f "$work/$build_mark"
  remove_on_exit=()

  rm -rf --one-file-system "$final"
  mv -T "$work" "$final"
  # Older guests (made by other steps, packages or scripts) are not used again.
  for other in "$guests"/*; do
    if [ "$other" != "$final" ] && made_guest "$other"; then
      say "removing an older guest: $other"
      rm -rf --one-file-system "$other"
    fi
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
    is_complete "$folder"
    echo "$folder"
    ;;
  run)
    [ $# -ge 2 ] && [ $# -le 3 ] || usage
    limit=${3:-1800}
    checked_seconds "$limit" "the time the guest may run (SECONDS)"
    [ -d "$2" ] && [ -f "$2/job.sh" ] || fail "$2/job.sh is missing"
    folder=$(guest_folder)
    is_complete "$folder" || fail "no whole guest is built; run: tests/x86/x86_guest.sh build"
    job=$(cd "$2" && pwd)
    boot "$folder" "$job" "$limit" overlay
    ;;
  *) usage ;;
esac
