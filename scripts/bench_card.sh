#!/usr/bin/env bash
# Times Tovimar on a camera's card as a user waits for it: an exFAT image
# through exfat-fuse on a loop device, the card taken out and put back and
# the page cache dropped before each timed command, so that nothing read
# before is at hand.
#
# 1. A reverse renumbering of FILES files (every file trades its name),
#    "tovimar --rename" from start to exit, beside the same run of the
#    program as it was at BEFORE (a git revision, built in a copy of the
#    tree): at most 1.05 times it.
# 2. The same run killed halfway, then "tovimar --recover --finish" with the
#    card left in (the page cache dropped), beside its floor: as many bare
#    renames on the same card, its folder as the recovery left it (the
#    recovery's own, which its journal records before each is made, taken
#    back last first): the folder read once, each new name looked up to be
#    free (a card cannot refuse to replace), the rename made. At most 1.2
#    times it.
#
# Run as root (loop devices, mounts, dropping the page cache).
#
#   bash scripts/bench_card.sh                       # 10,000 files, 3 runs each
#   FILES=2000 RUNS=5 BEFORE=2b116aa bash scripts/bench_card.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "bench_card.sh: run as root (it makes loop devices and mounts)" >&2
  exit 1
fi
FILES=${FILES:-10000}
RUNS=${RUNS:-3}
BEFORE=${BEFORE:-2b116aa}

bash scripts/deps.sh --tests --cards
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target tovimar rename_loop -j"$(nproc)" >/dev/null
now=$PWD/build-bench/tovimar
loop_tool=$PWD/build-bench/bench/rename_loop

work=$(mktemp -d /tmp/tovimar-card-bench.XXXXXX)
mnt=$work/card
mkdir -p "$mnt"
loopdev=""
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt" 2>/dev/null || true
  [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program as it was, built from a copy of the tree at that revision.
git worktree add --detach "$work/before-src" "$BEFORE" >/dev/null 2>&1
cmake -S "$work/before-src" -B "$work/before-build" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/before-build" --target tovimar -j"$(nproc)" >/dev/null
before=$work/before-build/tovimar
git worktree remove --force "$work/before-src" >/dev/null

image=$work/card.img
insert() { # the card in, with nothing of it in any cache
  sync
  echo 3 >/proc/sys/vm/drop_caches
  loopdev=$(losetup -f --show "$1")
  mount.exfat-fuse "$loopdev" "$mnt" >/dev/null 2>&1
}
pull_out() {
  sync
  umount "$mnt"
  # The FUSE process may still be writing the image when umount returns.
  while pgrep -f "mount.exfat-fuse $loopdev" >/dev/null; do sleep 0.05; done
  losetup -d "$loopdev"
  loopdev=""
}
ms_of() { # runs the command, prints its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# A card of FILES photos, numbered once, so that the reverse renumbering
# trades every name.
truncate -s 512M "$image"
mkfs.exfat "$image" >/dev/null
insert "$image"
mkdir -p "$mnt/DCIM"
python3 - "$mnt/DCIM" "$FILES" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(1, n + 1):
    with open(os.path.join(folder, "IMG_%05d.JPG" % i), "wb") as f:
        f.write(b"x" * (100 + i % 97))
PY
XDG_STATE_HOME=$work/first "$now" --rename "$mnt/DCIM" --type jpg --name viaje >/dev/null
pull_out
reverse=(--rename "$mnt/DCIM" --type jpg --name viaje --descending)

echo "== A reverse renumbering of $FILES files, the card put in afresh before each"
now_ms=() before_ms=()
for ((run = 1; run <= ${RENUMBER_RUNS:-$RUNS}; run++)); do
  for who in before now; do
    insert "$image"
    program=$([ "$who" = now ] && echo "$now" || echo "$before")
    rm -rf "$work/state-$who"
    ms=$(XDG_STATE_HOME=$work/state-$who ms_of "$program" "${reverse[@]}")
    pull_out
    if [ "$who" = now ]; then now_ms+=("$ms"); else before_ms+=("$ms"); fi
  done
  echo "run $run: now ${now_ms[-1]} ms, before ${before_ms[-1]} ms"
done
now_median=$(printf '%s\n' "${now_ms[@]}" | median)
before_median=$(printf '%s\n' "${before_ms[@]}" | median)
run_ratio=$(awk -v a="$now_median" -v b="$before_median" 'BEGIN {printf "%.3f", a / b}')

echo "== The same run killed halfway, then recovered with the card left in"
cp --sparse=always "$image" "$work/numbered.img"
half=$(awk -v m="$now_median" 'BEGIN {printf "%.3f", m / 2000}')
rec_ms=() floor_ms=() floor_calls=()
for ((run = 1; run <= RUNS; run++)); do
  cp --sparse=always "$work/numbered.img" "$image"
  insert "$image"
  export XDG_STATE_HOME=$work/state-kill
  rm -rf "$XDG_STATE_HOME"
  bash -c 'timeout -s KILL "$@"; exit 0' kill "$half" "$now" "${reverse[@]}" >/dev/null 2>&1
  if ! "$now" --runs 2>/dev/null | grep -q "^sin terminar"; then
    pull_out
    echo "run $run: the kill came after the run ended; tried again" >&2
    ((run--))
    continue
  fi
  # How much of the journal was there.
  journal=$(ls "$XDG_STATE_HOME"/tovimar/run-*.journal)
  before_bytes=$(stat -c %s "$journal")
  run_id=$(basename "$journal" | cut -d- -f3)
  sync
  echo 3 >/proc/sys/vm/drop_caches
  rec_ms+=("$(ms_of "$now" --recover "$mnt/DCIM" --finish)")
  # The renames it made: the moves the journal recorded since (on a card
  # every move is recorded before it is made), but those said to have failed.
  # (Written anew where the recovery had to, it holds the recovery's alone.)
  done=$(ls "$XDG_STATE_HOME"/tovimar/run-*-"$run_id"-*.done)
  [ "$(basename "${done%.done}")" = "$(basename "${journal%.journal}")" ] || before_bytes=0
  python3 - "$done" "$before_bytes" "$work/floor-pairs" <<'PY'
import struct, sys
path, since, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(path, "rb").read()
version, head_len = struct.unpack_from("<II", data, 16)
head = data[32:32 + head_len]
run_id = struct.unpack_from("<Q", head, 0)[0]
folder_len = struct.unpack_from("<I", head, 60)[0]
steps = struct.unpack_from("<Q", head, 64 + folder_len + 16)[0]
at, names = 32 + head_len, []
for _ in range(steps):
    at += 32
    n = struct.unpack_from("<H", data, at)[0]; old = data[at + 2:at + 2 + n]; at += 2 + n
    n = struct.unpack_from("<H", data, at)[0]; new = data[at + 2:at + 2 + n]; at += 2 + n
    names.append((old, new))
at += 8  # the body's check
prefix = b".tovimar-%x-" % run_id
def name(kind, step):
    old, new = names[step]
    return [old, new, prefix + b"%d.tmp" % step, prefix + b"t.tmp",
            prefix + b"r%d.tmp" % step, prefix + b"rt.tmp"][kind]
moves = []
at = max(at, since)
while at + 16 <= len(data):
    tag, value = struct.unpack_from("<IQ", data, at); at += 16
    step = value & ((1 << 40) - 1)
    if tag == 0x4d4f5645:  # a move about to be made
        moves.append((step, name((value >> 40) & 15, step), name((value >> 44) & 15, step)))
    elif tag == 0x504c4345 and moves and moves[-1][0] == step:  # where it stayed: not made
        moves.pop()
# The floor goes back over them, last first, each the other way: as many
# renames on the same card, its folder as the recovery left it.
with open(out, "wb") as f:
    for _, a, b in reversed(moves):
        f.write(b + b"\t" + a + b"\n")
PY
  sync
  echo 3 >/proc/sys/vm/drop_caches
  floor_ms+=("$(ms_of "$loop_tool" "$mnt/DCIM" "$work/floor-pairs" checked)")
  pull_out
  floor_calls+=("$(wc -l <"$work/floor-pairs")")
  echo "run $run: recovery ${rec_ms[-1]} ms, its ${floor_calls[-1]} renames alone ${floor_ms[-1]} ms"
done
rec_median=$(printf '%s\n' "${rec_ms[@]}" | median)
floor_median=$(printf '%s\n' "${floor_ms[@]}" | median)
rec_ratio=$(awk -v a="$rec_median" -v b="$floor_median" 'BEGIN {printf "%.3f", a / b}')

echo
echo "| on exFAT (exfat-fuse), $FILES files | median ms | beside | median ms | ratio | at most |"
echo "|---|---|---|---|---|---|"
echo "| reverse renumbering, now | $now_median | the same at $BEFORE | $before_median | $run_ratio | 1.05 |"
echo "| recovery of it killed halfway | $rec_median | its renames alone | $floor_median | $rec_ratio | 1.2 |"
echo "First runs: renumbering ${now_ms[0]} ms (before ${before_ms[0]} ms), recovery ${rec_ms[0]} ms (floor ${floor_ms[0]} ms)."
failed=0
awk -v r="$run_ratio" 'BEGIN {exit !(r <= 1.05)}' || failed=1
awk -v r="$rec_ratio" 'BEGIN {exit !(r <= 1.2)}' || failed=1
exit $failed
