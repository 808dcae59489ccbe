# shellcheck shell=bash
# Shared by the demo and test commands: make sure Debian packages are present.
#
#   ensure_packages <what they are for> <package>...
#     Installs the missing ones with apt-get when running as root; otherwise
#     prints the command that would install them and returns 1. When apt-get
#     cannot install them (the package lock stayed held, a package apt does not
#     know), it names the packages, shows what apt said and returns 1.
#
# apt waits for a package lock another apt or dpkg holds at most
# PACKAGE_LOCK_SECONDS (default 600), then gives up with its own message.
# With PACKAGES_NO_INSTALL=1 nothing is installed even as root: the tests set
# it, since several of them run at once and each would start its own apt-get;
# they name what is missing instead.

missing_packages() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      printf '%s ' "$package"
    fi
  done
}

apt_updated=no

# apt_get <log> <argument>...: apt-get with a bounded wait for its lock, what
# it prints kept in <log>.
apt_get() {
  local log=$1
  shift
  DEBIAN_FRONTEND=noninteractive apt-get -q -o "DPkg::Lock::Timeout=${PACKAGE_LOCK_SECONDS:-600}" \
    "$@" >"$log" 2>&1
}

# apt_said <log>: apt's own errors, or the end of what it printed when it
# wrote none.
apt_said() {
  if grep -q '^E: ' "$1"; then
    grep '^[EW]: ' "$1" | sed 's/^/    /'
  else
    tail -n 15 "$1" | sed 's/^/    /'
  fi
}

ensure_packages() {
  local purpose=$1
  shift
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || [ -n "${PACKAGES_NO_INSTALL:-}" ]; then
    echo "Missing for $purpose: $missing"
    echo "  install with: sudo apt-get install -y $missing"
    return 1
  fi
  echo "Installing for $purpose: $missing"
  local log
  log=$(mktemp)
  if [ "$apt_updated" = no ]; then
    if ! apt_get "$log" update; then
      echo "Could not install for $purpose: $missing(apt-get update failed; it said:)"
      apt_said "$log"
      rm -f "$log"
      return 1
    fi
    apt_updated=yes
  fi
  # shellcheck disable=SC2086
  if ! apt_get "$log" install -y $missing; then
    echo "Could not install for $purpose: $missing(apt-get install failed; it said:)"
    apt_said "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  missing=$(missing_packages "$@")
  if [ -n "$missing" ]; then
    echo "Could not install for $purpose: $missing(apt-get ended well, but they are not installed)"
    return 1
  fi
}
