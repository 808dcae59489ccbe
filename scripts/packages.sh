# Shared by the demo and test commands: make sure Debian packages are present.
#
#   ensure_packages <what they are for> <package>...
#     Installs the missing ones with apt-get when running as root; otherwise
#     prints the command that would install them and returns 1.

missing_packages() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      printf '%s ' "$package"
    fi
  done
}

apt_updated=no

ensure_packages() {
  local purpose=$1
  shift
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "Missing for $purpose: $missing"
    echo "  install with: sudo apt-get install -y $missing"
    return 1
  fi
  echo "Installing for $purpose: $missing"
  if [ "$apt_updated" = no ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
    apt_updated=yes
  fi
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null
}
