#!/usr/bin/env bash
# Tries Tovimar where photos really sit when they are numbered: a camera's
# card or a USB stick, as an exFAT image (exfat-fuse) and a FAT32 image
# (fusefat), each on a loop device. On each: new names, a reverse
# renumbering (every file trades its name), a change of letter case, and a
# run killed halfway, the card then taken out (unmounted, its loop device
# let go) and put back, and the run finished or put back. Ends with one
# table: file system, trial, files, lost, under two names, temporary names,
# result. Run as root: it makes loop devices and mounts.
# Without a kernel driver for FAT or exFAT (a virtual machine's kernel may
# have neither) the FUSE ones stand in, as they would on such a machine.
#
#   bash scripts/card_trials.sh       # 500 files a trial; the kills: 3000 on exFAT, 400 on FAT32
#   FILES=200 KILL_FILES=1000 CARDS=exfat bash scripts/card_trials.sh
# (fusefat takes minutes for each thousand files made in one folder.)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "card_trials.sh: run as root (it makes loop devices and mounts)" >&2
  exit 1
fi
FILES=${FILES:-500}

bash scripts/deps.sh
needed=(exfatprogs exfat-fuse dosfstools fusefat util-linux)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target tovimar -j"$(nproc)" >/dev/null
tovimar=$PWD/build/tovimar

work=$(mktemp -d /tmp/tovimar-cards.XXXXXX)
# What --recover said where it did not end cleanly, shown after the table.
said_log=$(mktemp /tmp/tovimar-cards-said.XXXXXX)
export XDG_STATE_HOME=$work/state
mnt=$work/card
mkdir -p "$mnt"
loop=""
image=""
fs=""
rows=()

cleanup() {
  mountpoint -q "$mnt" && umount "$mnt" 2>/dev/null || true
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The card in, its folder DCIM ready.
insert() {
  case $fs in
  exfat)
    loop=$(losetup -f --show "$image")
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1
    ;;
  fat32)
    fusefat -o rw+ "$image" "$mnt" >/dev/null 2>&1
    ;;
  esac
  mkdir -p "$mnt/DCIM"
}
# The card out: every cached number of its files goes with it.
pull_out() {
  sync
  umount "$mnt"
  if [ -n "$loop" ]; then
    losetup -d "$loop"
    loop=""
  fi
}
fresh_card() {
  mountpoint -q "$mnt" && pull_out
  image=$work/$fs.img
  rm -f "$image"
  truncate -s 512M "$image"
  case $fs in
  exfat) mkfs.exfat "$image" >/dev/null ;;
  fat32) mkfs.vfat -F 32 "$image" >/dev/null ;;
  esac
  insert
  rm -rf "$XDG_STATE_HOME"
}

# n photos IMG_0001.JPG... as a camera writes them: each of its own size,
# two seconds apart (FAT keeps times to two seconds).
shoot() {
  local n=$1 i
  python3 - "$mnt/DCIM" "$n" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(1, n + 1):
    path = os.path.join(folder, "IMG_%04d.JPG" % i)
    with open(path, "wb") as f:
        f.write(("foto %d\n" % i).encode() * (1 + i % 37))
    t = 1600000000 + 2 * i
    os.utime(path, (t, t))
PY
}

# What the folder holds: "name<TAB>first line" per file, sorted.
holdings() {
  python3 - "$mnt/DCIM" <<'PY'
import os, sys
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        print(name + "\t" + f.readline().decode().strip())
PY
}

# Compares what the folder holds with what it should: one row of the table.
check() {
  local trial=$1 expected=$2 note=${3:-}
  local got lost doubled temps result
  got=$(holdings)
  lost=$(comm -23 <(cut -f2 <<<"$expected" | sort) <(cut -f2 <<<"$got" | sort -u) | grep -c . || true)
  doubled=$(cut -f2 <<<"$got" | sort | uniq -d | grep -c . || true)
  temps=$(cut -f1 <<<"$got" | grep -c '^\.tovimar-' || true)
  if [ "$got" == "$expected" ]; then
    result="bien${note:+ ($note)}"
  else
    result="MAL${note:+ ($note)}"
  fi
  rows+=("$fs|$trial|$(grep -c . <<<"$expected")|$lost|$doubled|$temps|$result")
}

# The names a run gives, as the program itself says them (--dry-run).
planned() {
  "$tovimar" --rename "$mnt/DCIM" --dry-run "$@" 2>/dev/null | python3 -c '
import sys
pairs = [l.rstrip("\n").split(" → ") for l in sys.stdin if " → " in l]
print("\n".join(f"{a}\t{b}" for a, b in pairs))'
}
expected_after() { # the holdings once the planned pairs are made
  python3 - "$mnt/DCIM" <(planned "$@") <<'PY'
import os, sys
folder, plan = sys.argv[1], sys.argv[2]
pairs = dict(l.rstrip("\n").split("\t") for l in open(plan) if "\t" in l)
out = []
for name in os.listdir(folder):
    with open(os.path.join(folder, name), "rb") as f:
        out.append((pairs.get(name, name), f.readline().decode().strip()))
for name, line in sorted(out):
    print(name + "\t" + line)
PY
}

trial() { # trial name, then the options of the run
  local name=$1 want
  shift
  want=$(expected_after "$@")
  local status=0
  "$tovimar" --rename "$mnt/DCIM" "$@" >/dev/null 2>&1 || status=$?
  check "$name" "$want" "salida $status"
}

# A reverse renumbering of many files killed halfway, then finished or put
# back from the command line: with the card pulled out and put back in
# between ("pull"), or left in.
killed_trial() {
  local way=$1 pull=$2 want before delay status told said name
  fresh_card
  shoot "${KILL_FILES:-$([ "$fs" = exfat ] && echo 3000 || echo 400)}"
  "$tovimar" --rename "$mnt/DCIM" --type jpg --name viaje >/dev/null 2>&1
  before=$(holdings)
  want=$(expected_after --type jpg --name viaje --descending)
  local finished
  for delay in 0.1 0.2 0.4 0.8 1.6 3.2; do
    finished=$("$tovimar" --runs 2>/dev/null | grep -c "^terminado" || true)
    # In a shell of its own, which tells of the kill to nobody.
    bash -c 'timeout -s KILL "$@"; exit $?' kill "$delay" "$tovimar" --rename "$mnt/DCIM" \
      --type jpg --name viaje --descending >/dev/null 2>&1 || true
    "$tovimar" --runs 2>/dev/null | grep -q "^sin terminar" && break
    # Finished before the kill: back to where it was, and sooner next time.
    # (Killed before its journal was written, it did nothing.)
    if [ "$("$tovimar" --runs 2>/dev/null | grep -c "^terminado" || true)" -gt "$finished" ]; then
      "$tovimar" --undo "$mnt/DCIM" >/dev/null 2>&1 || true
    fi
  done
  if [ "$pull" = pull ]; then
    pull_out
    insert
  fi
  told=$("$tovimar" --runs 2>/dev/null | grep -v "^terminado" | head -1 | cut -f1)
  status=0
  said=$("$tovimar" --recover "$mnt/DCIM" "--$way" 2>&1) || status=$?
  name="muerto, $([ "$pull" = pull ] && echo "sacada y puesta" || echo "sin sacarla"), "
  name+=$([ "$way" = finish ] && echo terminar || echo devolver)
  [ "$way" = finish ] || want=$before
  check "$name" "$want" "--runs: $told; salida $status"
  [ "$status" -eq 0 ] || printf '%s: %s\n%s\n\n' "$fs" "$name" "$said" >>"$said_log"
}

for fs in ${CARDS:-exfat fat32}; do
  echo "== $fs"
  fresh_card
  shoot "$FILES"
  trial "nombres nuevos" --type jpg --name viaje
  trial "numeración inversa" --type jpg --name viaje --descending
  trial "mayúsculas" --type jpg --name viaje --descending --case upper
  trial "mayúscula inicial" --type jpg --name viaje --descending --case proper
  killed_trial finish keep
  killed_trial finish pull
  killed_trial rollback pull
  pull_out
done

echo
printf '| %s | %s | %s | %s | %s | %s | %s |\n' "file system" trial files lost \
  "under two names" "temporary names" result
echo "|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r a b c d e f g <<<"$row"
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$a" "$b" "$c" "$d" "$e" "$f" "$g"
done
if [ -s "$said_log" ]; then
  echo
  echo "What --recover said where its status was not 0:"
  cat "$said_log"
fi
rm -f "$said_log"
failed=0
for row in "${rows[@]}"; do
  [[ $row == *"|MAL"* ]] && failed=1
done
exit $failed
