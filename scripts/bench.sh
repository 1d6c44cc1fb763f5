#!/usr/bin/env bash
# Builds the engine in Release (no -march=native: the vector kernels are chosen at run time) in
# build/bench and runs the detection-pass benchmark with five repetitions, reporting medians;
# the summary after the run gives each pass against its memory floor and the shift search
# against the straightforward one. Extra arguments go to the benchmark (for example
# --benchmark_filter=1920).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup-debian.sh

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUVANE_ENGINE_ONLY=ON \
  -DSUVANE_BUILD_TESTS=OFF -DSUVANE_BUILD_BENCH=ON >/dev/null
cmake --build build/bench --target suvane_bench -j "$(nproc 2>/dev/null || echo 2)"

echo "=== $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
./build/bench/bench/suvane_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  "$@"
