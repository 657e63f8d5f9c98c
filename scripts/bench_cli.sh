#!/usr/bin/env bash
# Times "tovimar --rename" of 100,000 files in name order as a user runs it,
# the whole process from start to exit, beside the floor timed in the same
# script: a bare renameat2 loop over the same old and new names. Each is run
# several times on a fresh folder; the script prints both medians and their
# ratio, and fails past 1.25.
#
#   bash scripts/bench_cli.sh              # 100,000 files, 7 runs each
#   FILES=20000 RUNS=5 bash scripts/bench_cli.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target tovimar rename_loop -j"$(nproc)" >/dev/null
tovimar=$PWD/build-bench/tovimar
loop=$PWD/build-bench/bench/rename_loop
files=${FILES:-100000}
runs=${RUNS:-7}
limit=1.25

work=$(mktemp -d "${TOVIMAR_BENCH_DIR:-/tmp}/tovimar-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
folder=$work/fotos
width=${#files}
((width < 5 && files > 999)) && width=5
# IMG_0000001.jpg ... and the names a run in name order gives them.
python3 - "$work" "$files" "$width" <<'PY'
import sys
work, files, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(f"{work}/names", "w") as names, open(f"{work}/pairs", "w") as pairs:
    for i in range(1, files + 1):
        old = f"IMG_{i:07d}.jpg"
        names.write(old + "\n")
        pairs.write(f"{old}\tviaje_{i:0{width}d}.jpg\n")
PY
fresh() {
  rm -rf "$folder" "$XDG_STATE_HOME"
  mkdir -p "$folder"
  (cd "$folder" && xargs -a "$work/names" touch)
  sync
}
ms_of() { # runs the command, prints its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

work_ms=() floor_ms=()
for ((run = 1; run <= runs; run++)); do
  fresh
  floor_ms+=("$(ms_of "$loop" "$folder" "$work/pairs")")
  fresh
  work_ms+=("$(ms_of "$tovimar" --rename "$folder" --type jpg --name viaje)")
  if [ ! -e "$folder/viaje_$(printf "%0${width}d" "$files").jpg" ]; then
    echo "FAILED: the run did not give the names it should" >&2
    exit 1
  fi
  echo "run $run: tovimar ${work_ms[-1]} ms, renameat2 loop ${floor_ms[-1]} ms"
done
work_median=$(printf '%s\n' "${work_ms[@]}" | median)
floor_median=$(printf '%s\n' "${floor_ms[@]}" | median)
ratio=$(awk -v w="$work_median" -v f="$floor_median" 'BEGIN {printf "%.2f", w / f}')
echo "tovimar --rename of $files files: median $work_median ms;" \
  "renameat2 loop: median $floor_median ms;" \
  "ratio $ratio (at most $limit); first runs ${work_ms[0]} and ${floor_ms[0]} ms"
awk -v r="$ratio" -v l="$limit" 'BEGIN {exit !(r <= l)}' || {
  echo "FAILED: over $limit" >&2
  exit 1
}
