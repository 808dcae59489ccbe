#!/bin/sh
# PID 1 of the x86 guest: mounts what the job needs, runs the job the host
# put in the shared folder (tag "job"), and powers off. The job's output goes
# to the shared folder (job.log), its exit code to job.exit, written last:
# the host takes a missing job.exit for a job that did not end.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8

# mounted <folder> <type> [<option>...]: unless the initrd mounted it already.
mounted() {
  folder=$1 type=$2
  shift 2
  mkdir -p "$folder"
  mountpoint -q "$folder" || mount -t "$type" "$@" "$type" "$folder"
}
mounted /proc proc
mounted /sys sysfs
mounted /dev devtmpfs
mounted /dev/pts devpts
mounted /dev/shm tmpfs
mounted /run tmpfs
mounted /tmp tmpfs -o size=1g
# Wine's debugger stub (the stepping view) listens on the loopback.
ip link set lo up 2>/dev/null

end() {
  sync
  umount /job 2>/dev/null
  mount -o remount,ro / 2>/dev/null
  echo "x86-guest: powering off"
  echo o >/proc/sysrq-trigger
  sleep 30
}

if ! modprobe 9pnet_virtio || ! modprobe 9p || ! mkdir -p /job ||
  ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 job /job; then
  echo "x86-guest: the shared folder could not be mounted"
  end
fi

echo "x86-guest: job started"
# Copied first: a file of the shared folder is read through the host.
cp /job/job.sh /tmp/job.sh
(cd /tmp && sh /tmp/job.sh) >/job/job.log 2>&1 </dev/null
status=$?
echo "$status" >/job/job.exit
echo "x86-guest: job ended with exit code $status"
end
