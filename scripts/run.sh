#!/usr/bin/env bash
# Builds Tovimar (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target tovimar -j"$(nproc)"
exec ./build/tovimar
