#!/usr/bin/env bash
# Times "tovimar --runs", the whole program as a user starts it, over a state
# folder of 1,000 journals (runs of 20 files, one folder each), and fails when
# the slowest of five takes more than 200 ms.
#
#   bash scripts/bench_runs.sh            # 1,000 journals
#   JOURNALS=5000 bash scripts/bench_runs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target tovimar -j"$(nproc)" >/dev/null
tovimar=$PWD/build-bench/tovimar
journals=${JOURNALS:-1000}
limit_ms=200

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
echo "Making $journals journals..."
for ((k = 0; k < journals; k++)); do
  folder=$work/folders/f$k
  mkdir -p "$folder"
  for ((i = 0; i < 20; i++)); do : >"$folder/IMG_$i.jpg"; done
  "$tovimar" --rename "$folder" --type jpg --name viaje >/dev/null
done

lines=$("$tovimar" --runs | wc -l)
if [ "$lines" -ne "$journals" ]; then
  echo "tovimar --runs listed $lines journals of $journals" >&2
  exit 1
fi
slowest=0
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$tovimar" --runs >/dev/null
  ms=$((($(date +%s%N) - start) / 1000000))
  echo "tovimar --runs over $journals journals: $ms ms"
  ((ms > slowest)) && slowest=$ms
done
if ((slowest > limit_ms)); then
  echo "FAILED: the slowest took $slowest ms, over $limit_ms ms" >&2
  exit 1
fi
echo "Slowest of five: $slowest ms (at most $limit_ms ms)"
