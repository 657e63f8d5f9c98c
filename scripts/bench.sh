#!/usr/bin/env bash
# Builds the benchmarks and runs each one in its own process, so that each
# peak of memory is its own; ends with one table of every result.
#
#   bash scripts/bench.sh                 # every benchmark
#   bash scripts/bench.sh 'click_.*'      # those whose name matches
#   bash scripts/bench.sh 'sort' --benchmark_min_time=2   # flags go to each run
#
# The folders of up to a million empty files are made once under
# $TOVIMAR_BENCH_DIR (default /tmp/tovimar-bench) and removed at the end
# unless KEEP_BENCH_FOLDERS=1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
if ! command -v python3 >/dev/null; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq python3
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target tovimar_bench -j"$(nproc)"

filter=${1:-.}
shift || true
bench=./build-bench/bench/tovimar_bench
export TOVIMAR_BENCH_DIR=${TOVIMAR_BENCH_DIR:-/tmp/tovimar-bench}
out=$(mktemp -d)
mapfile -t names < <("$bench" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null)
index=0
for name in "${names[@]}"; do
  echo "== $name"
  index=$((index + 1))
  pattern="^$(printf '%s' "$name" | sed 's/[][().*+?^$|\\]/\\&/g')\$"
  "$bench" --benchmark_filter="$pattern" \
    --benchmark_out="$out/$(printf '%03d' "$index")-$(echo "$name" | tr '/:' '__').json" \
    --benchmark_out_format=json "$@" 2>/dev/null | grep -E '^[a-z_]+/' || true
done

python3 - "$out" <<'PY'
import glob, json, os, re, sys
rows, seen = [], set()
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    data = json.load(open(path))
    context = data["context"]
    for b in data["benchmarks"]:
        if b["name"] not in seen:
            seen.add(b["name"])
            rows.append(b)
def cell(b, key, scale=1.0, digits=2):
    return f"{b[key] * scale:.{digits}f}" if key in b else ""
print()
print(f"Machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
      f"{context.get('mhz_per_cpu', '?')} MHz, {os.uname().sysname} {os.uname().release}")
print()
print("| benchmark | ms | median ms | first click ms | floor ms | ratio | longest stall ms | calls a file | peak MB | bytes a file |")
print("|---|---|---|---|---|---|---|---|---|---|")
for b in rows:
    # Work on several threads is beside the same reads on as many threads.
    floor, ratio = ("floor_threads_ms", "ratio_threads") if "floor_threads_ms" in b else ("floor_ms", "ratio")
    ms = b["real_time"] if b.get("time_unit") == "ms" else b["real_time"] / 1e6
    name = re.sub(r"/(manual_time|min_time:[^/]*|iterations:[^/]*)", "", b["name"])
    print(f"| `{name}` | {ms:.1f} | {cell(b, 'median_ms', digits=1)} | {cell(b, 'first_ms', digits=1)} | "
          f"{cell(b, floor, digits=1)} | {cell(b, ratio)} | {cell(b, 'stall_ms', digits=1)} | "
          f"{cell(b, 'calls_per_file')} | {cell(b, 'peak_mb', digits=0)} | {cell(b, 'bytes_per_file', digits=0)} |")
PY
rm -rf "$out"
if [ "${KEEP_BENCH_FOLDERS:-0}" != 1 ]; then
  rm -rf "$TOVIMAR_BENCH_DIR"
fi
