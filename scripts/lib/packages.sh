# Debian packages the project needs, and a function that installs the
# missing ones. Sourced by test.sh and demo.sh.
skiffline_packages=(cmake ninja-build g++ pkg-config binutils libgtest-dev libsqlite3-dev libjsoncpp-dev
  libpugixml-dev libzip-dev libcurl4-openssl-dev uuid-dev libssl-dev libcpp-httplib-dev
  curl sqlite3 openssl tinyproxy microsocks clang libclang-rt-14-dev g++-mingw-w64-i686)

# Installs what is missing with apt-get (as root, or through sudo).
# SKIFFLINE_NO_INSTALL=1 only lists what is missing.
ensure_packages() {
  local missing=() p
  for p in "${skiffline_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "${SKIFFLINE_NO_INSTALL:-0}" = 1 ]; then
    echo "SKIFFLINE_NO_INSTALL=1: not installing. Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing Debian packages: ${missing[*]}" >&2
      echo "Not root and no sudo here: install them as root (apt-get install ${missing[*]})," >&2
      echo "or set SKIFFLINE_NO_INSTALL=1 to try with what is installed." >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing missing Debian packages: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}
