#!/usr/bin/env bash
# Installs what is missing, builds Skiffline in three flavours (plain,
# ASan+UBSan, TSan) and runs the whole test suite in each.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config binutils libgtest-dev libsqlite3-dev libjsoncpp-dev
  libpugixml-dev libzip-dev libcurl4-openssl-dev uuid-dev libssl-dev libcpp-httplib-dev
  curl tinyproxy microsocks)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

jobs=$(nproc)
runner=()  # what ctest runs under
run_flavour() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

flavours=${SKIFFLINE_FLAVOURS:-"plain asan tsan"}
for f in $flavours; do
  echo "=== $f build ==="
  case $f in
    plain) run_flavour build ;;
    asan) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_flavour build-asan -DSKIFFLINE_ASAN=ON -DSKIFFLINE_BENCH=OFF ;;
    tsan)
      # ThreadSanitizer's memory layout breaks on kernels with a large mmap
      # randomisation; without address randomisation it always fits.
      if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_flavour build-tsan -DSKIFFLINE_TSAN=ON -DSKIFFLINE_BENCH=OFF
      runner=() ;;
  esac
done
