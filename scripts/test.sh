#!/usr/bin/env bash
# Installs what is missing, builds Skiffline in three flavours (plain,
# ASan+UBSan, TSan) and runs the whole test suite in each, then prints one
# line with the result of every flavour.
#
# Settings (environment):
#   SKIFFLINE_FLAVOURS="plain asan tsan"  the flavours to build and test, in order
#                                         (build dirs: build, build-asan, build-tsan)
#   SKIFFLINE_NO_INSTALL=1                never run apt-get; only list missing packages
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages || exit 1

jobs=$(nproc)
runner=()  # what ctest runs under
run_flavour() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" &&
    cmake --build "$dir" -j "$jobs" &&
    "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

start=$SECONDS
summary=()
failed=0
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
      ;;
    *) echo "unknown flavour \"$f\" in SKIFFLINE_FLAVOURS (plain, asan, tsan)" >&2; false ;;
  esac
  if [ $? -eq 0 ]; then summary+=("$f passed"); else summary+=("$f FAILED"); failed=1; fi
  runner=()
done

joined=$(printf "%s, " "${summary[@]}"); echo "test.sh: ${joined%, } ($((SECONDS - start)) s)"
exit $failed
