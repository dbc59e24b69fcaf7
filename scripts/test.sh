#!/usr/bin/env bash
# Installs what is missing, checks that operating-system headers stay in the
# platform folders and that every source compiles for 32-bit Windows (skipped
# without mingw-w64), builds Skiffline in three flavours (plain, ASan+UBSan,
# TSan) and runs the whole test suite in each, runs each fuzz target for a
# short while (skipped when clang has no libFuzzer), then prints one line with
# the result of every flavour. The windows flavour cross-builds Skiffline.dll
# (scripts/windows-deps.sh first: the dependency libraries, cached) and runs
# the suite under Wine, in a Wine prefix of its own (build-windows/wine).
#
# Settings (environment):
#   SKIFFLINE_FLAVOURS="checks plain asan tsan fuzz windows"  the flavours to run, in order
#                                         (build dirs: build-windows/include, build, build-asan, build-tsan,
#                                         build-fuzz, build-windows)
#   SKIFFLINE_WINDOWS_DEPS=build-windows/deps  the cache of the Windows dependency libraries
#   SKIFFLINE_FUZZ_SECONDS=15             how long each fuzz target runs
#   SKIFFLINE_JOBS=$(nproc)               build and test jobs
#   SKIFFLINE_NO_INSTALL=1                never run apt-get; only list missing packages
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages || exit 1

jobs=${SKIFFLINE_JOBS:-$(nproc)}
case $jobs in
  '' | *[!0-9]* | 0) echo "test.sh: SKIFFLINE_JOBS must be a positive number, not \"$jobs\"" >&2; exit 2 ;;
esac
runner=()  # what ctest runs under
run_flavour() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" &&
    cmake --build "$dir" -j "$jobs" &&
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
    -DSKIFFLINE_FUZZ=ON -DSKIFFLINE_TESTS=OFF -DSKIFFLINE_BENCH=OFF || return 1
  cmake --build build-fuzz -j "$jobs" || return 1
  local target work
  mkdir -p build-fuzz/artifacts  # a crashing input is kept here
  for target in parser stream ini xml zip; do
    work=$(mktemp -d)
    echo "--- fuzz_$target"
    ./build-fuzz/tests/fuzz/fuzz_$target -max_total_time="${SKIFFLINE_FUZZ_SECONDS:-15}" -timeout=60 \
      -rss_limit_mb=4096 -artifact_prefix=build-fuzz/artifacts/ "$work" "tests/fuzz/corpus/$target" || { rm -rf "$work"; return 1; }
    rm -rf "$work"
  done
}

# The 32-bit Windows DLL, its tests and tools, cross-built with mingw-w64 and
# run under Wine (cmake/wine-run.sh is the toolchain's emulator).
run_windows() {
  local deps=${SKIFFLINE_WINDOWS_DEPS:-$PWD/build-windows/deps}
  SKIFFLINE_WINDOWS_DEPS=$deps scripts/windows-deps.sh || return 1
  cmake --preset windows -DSKIFFLINE_WINDOWS_DEPS="$deps" &&
    cmake --build --preset windows -j "$jobs" &&
    ctest --preset windows -j "$jobs"
}

start=$SECONDS
summary=()
failed=0
flavours=${SKIFFLINE_FLAVOURS:-"checks plain asan tsan fuzz windows"}
for f in $flavours; do
  echo "=== $f build ==="
  case $f in
    checks) scripts/check-includes.sh && scripts/check-windows.sh ;;
    plain) run_flavour build ;;
    asan) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_flavour build-asan -DSKIFFLINE_ASAN=ON -DSKIFFLINE_BENCH=OFF ;;
    tsan)
      # ThreadSanitizer's memory layout breaks on kernels with a large mmap
      # randomisation; without address randomisation it always fits.
      if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/tests/tsan.supp" \
        run_flavour build-tsan -DSKIFFLINE_TSAN=ON -DSKIFFLINE_BENCH=OFF
      ;;
    fuzz) run_fuzz ;;
    windows) run_windows ;;
    *) echo "unknown flavour \"$f\" in SKIFFLINE_FLAVOURS (checks, plain, asan, tsan, fuzz, windows)" >&2; false ;;
  esac
  if [ $? -eq 0 ]; then summary+=("$f passed"); else summary+=("$f FAILED"); failed=1; fi
  runner=()
done

joined=$(printf "%s, " "${summary[@]}"); echo "test.sh: ${joined%, } ($((SECONDS - start)) s)"
exit $failed
