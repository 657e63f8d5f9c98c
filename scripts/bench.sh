#!/usr/bin/env bash
# Builds and runs the benchmarks (Google Benchmark flags are passed on, e.g.
# --benchmark_filter=sort --benchmark_format=json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target tovimar_bench -j"$(nproc)"
exec ./build/bench/tovimar_bench "$@"
