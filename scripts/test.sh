#!/usr/bin/env bash
# Installs what is missing, builds Skiffline in three flavours (plain,
# ASan+UBSan, TSan) and runs the whole test suite in each, then runs each
# fuzz target for a short while (skipped when clang has no libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config binutils libgtest-dev libsqlite3-dev libjsoncpp-dev
  libpugixml-dev libzip-dev libcurl4-openssl-dev uuid-dev libssl-dev libcpp-httplib-dev
  curl tinyproxy microsocks clang libclang-rt-14-dev)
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

# Each fuzz target for a fixed time on a scratch copy of its corpus. Only a
# crash, a leak or a sanitizer report fails; generous per-input time and
# memory limits keep a slow machine from failing it.
run_fuzz() {
  local probe
  probe=$(mktemp -d)
  if ! command -v clang++ >/dev/null 2>&1 ||
    ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer,address - -o "$probe/probe" >/dev/null 2>&1; then
    rm -rf "$probe"
    echo "=== fuzz skipped: clang++ with libFuzzer (packages clang, libclang-rt-14-dev) is not available ==="
    return 0
  fi
  rm -rf "$probe"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSKIFFLINE_FUZZ=ON -DSKIFFLINE_TESTS=OFF -DSKIFFLINE_BENCH=OFF
  cmake --build build-fuzz -j "$jobs"
  local target work
  mkdir -p build-fuzz/artifacts  # a crashing input is kept here
  for target in parser ini xml zip; do
    work=$(mktemp -d)
    echo "--- fuzz_$target"
    ./build-fuzz/tests/fuzz/fuzz_$target -max_total_time="${SKIFFLINE_FUZZ_SECONDS:-15}" -timeout=60 \
      -rss_limit_mb=4096 -artifact_prefix=build-fuzz/artifacts/ "$work" "tests/fuzz/corpus/$target" || { rm -rf "$work"; return 1; }
    rm -rf "$work"
  done
}

flavours=${SKIFFLINE_FLAVOURS:-"plain asan tsan fuzz"}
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
    fuzz) run_fuzz ;;
  esac
done
