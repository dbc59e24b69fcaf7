#!/usr/bin/env bash
# Builds the benchmarks and prints every speed figure beside its floor
# measured in the same run: catalog lookups, small requests, uploads and
# reply parsing (bench_speed), then the pull, the store, detail reads and
# peak memory (bench_store_bench), then the whole synchronization cycle as a
# host drives it, at 10,000 and 50,000 activities, with its peak memory and
# the bytes on the wire (bench_cycle_bench). Figures, not tests: nothing here fails.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target bench_speed bench_store_bench bench_cycle_bench >/dev/null
build/bench/bench_speed
build/bench/bench_store_bench
build/bench/bench_cycle_bench
