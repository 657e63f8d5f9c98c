#!/usr/bin/env bash
# Tries Tovimar where photos really sit when they are numbered: a camera's
# card or a USB stick, as an exFAT image (exfat-fuse) and a FAT32 image
# (fusefat), each on a loop device. The folder DCIM holds photos in the
# groups a camera or a phone leaves: a JPEG alone, a JPEG and its .xmp, a
# JPEG with its CR2 and the CR2's .xmp, a HEIC and its Live Photo's MOV;
# each file says in its first line which photo and which member it is, and
# every tenth photo is a burst shot: the same size and time as the one
# before. All runs are "--type fotos", so every group moves as one.
#
# On each card: new names, a reverse renumbering (every file trades its
# name), two changes of letter case; then, KILLS times each, at random
# moments, on a folder numbered once:
#   - a reverse renumbering killed, then finished or put back with
#     --recover, the card left in or taken out (unmounted and, for exFAT,
#     its loop device let go) and put back in between;
#   - a reverse renumbering finished, then its undo killed, then the undo
#     finished (every file back under its old name) or taken back (the new
#     names again) with --recover, the card left in or taken out and in.
# Each kill starts from the same card (its image copied back) and an empty
# state folder (for an undo, one holding the run to undo). A kill that came
# before the journal or after the end is tried again later or sooner, so
# every kill counted cut a run short.
#
# One table at the end: file system, trial, files, kills, lost, under two
# names, temporary names, groups split (a photo's members not under one
# name, or under the name of another photo's), wrong without a journal (the
# folder not as it should be and no journal left to say so), result. A row
# of kills sums its kills and says "bien" only if every one ended right.
# After it, what --recover said where its status was not 0, how the folder
# of the first wrong kill of each row differed, and how long each card
# took. Exit status 1 when any row says MAL. Run as root: it makes loop
# devices and mounts. Without a kernel driver for FAT or exFAT (a virtual
# machine's kernel may have neither) the FUSE ones stand in.
#
#   bash scripts/card_trials.sh      # about 25 minutes on 2 cores
#   KILLS=3 EXFAT_FILES=300 FAT32_FILES=100 FILES=100 bash scripts/card_trials.sh
#   CARDS=exfat KINDS="rename:keep:finish undo:pull:rollback" bash scripts/card_trials.sh
#
# Variables:
#   CARDS        the cards to try, "exfat fat32" if not given
#   FILES        files for the runs that are not killed (500)
#   KILLS        kills for each row of kills (20)
#   EXFAT_FILES  files on the exFAT card for the kills (2000)
#   FAT32_FILES  files on the FAT32 card for the kills (300; fusefat takes
#                minutes for each thousand files made in one folder)
#   KINDS        the rows of kills, each what:card:recovery, with what
#                rename or undo, card keep (left in) or pull (out and in),
#                recovery finish or rollback; all eight if not given
#   SEED         a number for the random moments, to repeat a table
#   TOVIMAR      a program already built to try, instead of building
#                build/tovimar
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "card_trials.sh: run as root (it makes loop devices and mounts)" >&2
  exit 1
fi
FILES=${FILES:-500}
KILLS=${KILLS:-20}
EXFAT_FILES=${EXFAT_FILES:-2000}
FAT32_FILES=${FAT32_FILES:-300}
CARDS=${CARDS:-exfat fat32}
KINDS=${KINDS:-rename:keep:finish rename:keep:rollback undo:keep:finish undo:keep:rollback
rename:pull:finish rename:pull:rollback undo:pull:finish undo:pull:rollback}
[ -n "${SEED:-}" ] && RANDOM=$SEED
for kind in $KINDS; do
  if ! [[ $kind =~ ^(rename|undo):(keep|pull):(finish|rollback)$ ]]; then
    echo "card_trials.sh: KINDS: \"$kind\" is not what:card:recovery (rename|undo, keep|pull, finish|rollback)" >&2
    exit 2
  fi
done

bash scripts/deps.sh --cards
if [ -n "${TOVIMAR:-}" ]; then
  tovimar=$(realpath "$TOVIMAR")
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build --target tovimar -j"$(nproc)" >/dev/null
  tovimar=$PWD/build/tovimar
fi

work=$(mktemp -d /tmp/tovimar-cards.XXXXXX)
# What --recover said where it did not end cleanly, shown after the table.
said_log=$work/said
: >"$said_log"
# The first kill of each row that went wrong: how its folder differed.
differed_log=$work/differed
: >"$differed_log"
export XDG_STATE_HOME=$work/state
mnt=$work/card
dir=$mnt/DCIM
mkdir -p "$mnt"
loop=""
image=""
daemon=""
fs=""
rows=()
timings=()

# The FUSE process serving the card: it may still be writing the image
# when umount returns, so the card is out only once it has gone.
find_daemon() {
  local p comm argv
  daemon=""
  for p in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$p/comm" || continue
    [[ $comm == fusefat || $comm == mount.exfat* ]] || continue
    mapfile -d '' argv 2>/dev/null <"$p/cmdline" || continue
    if [[ " ${argv[*]} " == *" $mnt "* ]]; then
      daemon=${p#/proc/}
      return
    fi
  done
}
pull_out() {
  local i state
  sync
  umount "$mnt"
  # Gone or a zombie: whoever reaps it may take its time.
  for ((i = 0; i < 3000; i++)); do
    [ -n "$daemon" ] && read -r _ _ state _ 2>/dev/null <"/proc/$daemon/stat" && [ "$state" != Z ] || break
    sleep 0.02
  done
  daemon=""
  if [ -n "$loop" ]; then
    losetup -d "$loop"
    loop=""
  fi
}
cleanup() {
  mountpoint -q "$mnt" && pull_out 2>/dev/null || true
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
  find_daemon
  mkdir -p "$dir"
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
# Back to the card as it was kept (save_card), with no journal at all.
save_card() {
  pull_out
  cp --sparse=always "$image" "$work/$fs.kept.img"
  insert
}
restore_card() {
  pull_out
  cp --sparse=always "$work/$fs.kept.img" "$image"
  insert
  rm -rf "$XDG_STATE_HOME"
}

# About n files in groups, as a camera and a phone leave them, each group
# two seconds after the one before; every tenth group a burst shot of the
# same kind, size and time as the one before. Sidecars were written later,
# by an editor. Says how many files it made.
shoot() {
  python3 - "$dir" "$1" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
kinds = [("JPG",), ("JPG", "xmp"), ("JPG", "CR2", "CR2.xmp"), ("HEIC", "MOV")]
made, g, prev = 0, 0, None
while True:
    g += 1
    burst = prev is not None and g % 10 == 0
    kind = prev[0] if burst else kinds[g % 4]
    if made + len(kind) > n:
        break
    sizes = prev[1] if burst else [300 + (g * 53 + j * 211) % 4000 for j in range(len(kind))]
    t = prev[2] if burst else 1600000000 + 2 * g
    for ext, size in zip(kind, sizes):
        path = os.path.join(folder, "IMG_%04d.%s" % (g, ext))
        head = ("foto %d %s\n" % (g, ext.lower())).encode()
        with open(path, "wb") as f:
            f.write(head + b"x" * (size - len(head)))
        stamp = t + 3600 if ext.endswith("xmp") else t
        os.utime(path, (stamp, stamp))
    made += len(kind)
    prev = (kind, sizes, t)
print(made)
PY
}

# What the folder holds: "name<TAB>first line" per file, sorted.
holdings() {
  python3 - "$dir" <<'PY'
import os, sys
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        print(name + "\t" + f.readline().decode(errors="replace").strip())
PY
}

# "lost doubled temporary split" for what the folder holds ($1) against
# what it should hold ($2). A group is split when its files carry more than
# one stem, or a stem another group's files carry too.
measure() {
  python3 - "$1" "$2" <<'PY'
import collections, sys
def read(text):
    return [l.split("\t", 1) for l in text.split("\n") if "\t" in l]
got, want = read(sys.argv[1]), read(sys.argv[2])
held = collections.Counter(c for _, c in got)
lost = sum(1 for _, c in want if c not in held)
doubled = sum(1 for k in held.values() if k > 1)
temps = sum(1 for n, _ in got if n.startswith(".tovimar-"))
stems, owners = collections.defaultdict(set), collections.defaultdict(set)
for name, content in got:
    words = content.split()
    if len(words) < 3 or words[0] != "foto":
        continue
    stem = name if name.startswith(".") else name.split(".", 1)[0]
    stems[words[1]].add(stem)
    owners[stem].add(words[1])
split = sum(1 for s in stems.values() if len(s) > 1 or any(len(owners[x]) > 1 for x in s))
print(lost, doubled, temps, split)
PY
}

# Compares what the folder holds with what it should: one row of the table.
check() {
  local trial=$1 expected=$2 note=${3:-}
  local got lost doubled temps split result
  got=$(holdings)
  read -r lost doubled temps split < <(measure "$got" "$expected")
  if [ "$got" == "$expected" ] && [ "$split" -eq 0 ]; then
    result="bien${note:+ ($note)}"
  else
    result="MAL${note:+ ($note)}"
  fi
  rows+=("$fs|$trial|$(grep -c . <<<"$expected")|-|$lost|$doubled|$temps|$split|-|$result")
}

# The names a run gives, as the program itself says them (--dry-run); a
# photo's companions are indented under it.
planned() {
  "$tovimar" --rename "$dir" --dry-run "$@" 2>/dev/null | python3 -c '
import sys
pairs = [l.strip().split(" → ") for l in sys.stdin if " → " in l]
print("\n".join(f"{a}\t{b}" for a, b in pairs))'
}
expected_after() { # the holdings once the planned pairs are made
  python3 - "$dir" <(planned "$@") <<'PY'
import os, sys
folder, plan = sys.argv[1], sys.argv[2]
pairs = dict(l.rstrip("\n").split("\t") for l in open(plan) if "\t" in l)
out = []
for name in os.listdir(folder):
    with open(os.path.join(folder, name), "rb") as f:
        out.append((pairs.get(name, name), f.readline().decode(errors="replace").strip()))
for name, line in sorted(out):
    print(name + "\t" + line)
PY
}

trial() { # trial name, then the options of the run
  local name=$1 want
  shift
  want=$(expected_after "$@")
  local status=0
  "$tovimar" --rename "$dir" "$@" >/dev/null 2>&1 || status=$?
  check "$name" "$want" "salida $status"
}

reverse=(--type fotos --name foto --descending)
# The journals of the card's folder that still say something is unfinished
# or cannot be read: all but the plain finished ones.
open_journals() {
  { "$tovimar" --runs 2>/dev/null || true; } | awk -F'\t' -v d="$dir" \
    'index($4, d) == 1 && !($1 ~ /^terminado/ && $1 !~ /deshaciendo/)'
}
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
pick_delay() { awk -v lo="$1" -v hi="$2" -v r="$RANDOM" 'BEGIN { printf "%.3f", lo + (hi - lo) * r / 32767 }'; }
tally() { # "word×count, ..." from lines of words
  sort | uniq -c | sort -rn | awk '{ n = $1; $1 = ""; sub(/^ /, ""); printf "%s%s×%d", (NR > 1 ? ", " : ""), $0, n }'
}

# One row: KILLS kills of a reverse renumbering ("rename") or of its undo
# ("undo") on the card kept by save_card, the card left in ("keep") or
# taken out and put back ("pull"), then --recover --finish or --rollback.
kill_row() {
  local what=$1 card=$2 way=$3
  local name start_state end_state want op full
  case $what in
  rename)
    op=(--rename "$dir" "${reverse[@]}")
    start_state=$kept_state end_state=$reversed_state
    name="muerto"
    ;;
  undo)
    op=(--undo "$dir")
    start_state=$reversed_state end_state=$kept_state
    name="deshacer muerto"
    ;;
  esac
  name+=$([ "$card" = pull ] && echo ", sacada y puesta" || echo ", sin sacarla")
  case $what/$way in
  rename/finish) name+=", terminar" want=$end_state ;;
  rename/rollback) name+=", devolver" want=$start_state ;;
  undo/finish) name+=", terminar de deshacer" want=$end_state ;;
  undo/rollback) name+=", volver a los nombres nuevos" want=$start_state ;;
  esac
  local began
  began=$(now)
  echo "   $name" >&2

  # How long the whole run takes here, to spread the kills over it.
  restore_card
  if [ "$what" = undo ]; then "$tovimar" --rename "$dir" "${reverse[@]}" >/dev/null 2>&1 || true; fi
  local t0
  t0=$(now)
  "$tovimar" "${op[@]}" >/dev/null 2>&1 || true
  full=$(seconds_since "$t0")

  local kills=0 good=0 lost=0 doubled=0 temps=0 split=0 dropped=0 missed=0 logged=0 shown=0 lingering=0
  local statuses="" told="" delays="" k attempt lo hi delay cut runs got status said reset
  local l d t s after
  for ((k = 1; k <= KILLS; k++)); do
    lo=0.02
    hi=$(awk -v f="$full" 'BEGIN { printf "%.3f", f * 1.2 + 0.1 }')
    cut=""
    reset=yes
    for ((attempt = 1; attempt <= 12; attempt++)); do
      if [ "$reset" = yes ]; then
        restore_card
        if [ "$what" = undo ]; then "$tovimar" --rename "$dir" "${reverse[@]}" >/dev/null 2>&1 || true; fi
      fi
      reset=yes
      delay=$(pick_delay "$lo" "$hi")
      # In a shell of its own, which tells of the kill to nobody.
      bash -c 'timeout -s KILL "$@"; exit $?' kill "$delay" "$tovimar" "${op[@]}" >/dev/null 2>&1 || true
      runs=$(open_journals)
      if [ "$what" = rename ] && grep -q "^sin terminar" <<<"$runs"; then
        cut=yes
      elif [ "$what" = undo ] && grep -q "(deshaciendo)" <<<"$runs"; then
        cut=yes
      else
        got=$(holdings)
        if [ "$got" == "$start_state" ]; then
          lo=$delay # killed before it began: later next time
          # Nothing on the card changed; what it left in the state folder
          # goes, but not the run an undo needs.
          reset=no
          [ "$what" = undo ] || rm -rf "$XDG_STATE_HOME"
        elif [ "$got" == "$end_state" ]; then
          hi=$delay # it ended first: sooner next time
        else
          cut=unsaid # halfway, and no journal says so: a fault of its own
        fi
      fi
      [ -n "$cut" ] && break
    done
    if [ -z "$cut" ]; then
      missed=$((missed + 1))
      continue
    fi
    kills=$((kills + 1))
    delays+="$delay"$'\n'
    if [ "$card" = pull ]; then
      pull_out
      insert
    fi
    l=$({ "$tovimar" --runs 2>/dev/null || true; } | awk -F'\t' -v d="$dir" \
      'index($4, d) == 1 && $1 != "terminado" { print $1; exit }')
    told+="${l:-ninguno}"$'\n'
    status=0
    said=$("$tovimar" --recover "$dir" "--$way" 2>&1) || status=$?
    statuses+="$status"$'\n'
    got=$(holdings)
    after=$(open_journals)
    read -r l d t s < <(measure "$got" "$want")
    lost=$((lost + l)) doubled=$((doubled + d)) temps=$((temps + t)) split=$((split + s))
    if [ "$got" == "$want" ] && [ "$s" -eq 0 ]; then
      good=$((good + 1))
      [ -z "$after" ] || lingering=$((lingering + 1))
    else
      [ -n "$after" ] || dropped=$((dropped + 1))
      if ((shown++ == 0)); then
        printf '%s: %s, corte %d a %s s (< debía, > quedó):\n%s\n\n' "$fs" "$name" "$k" "$delay" \
          "$(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | head -12)" >>"$differed_log"
      fi
    fi
    if [ "$status" -ne 0 ]; then
      if ((logged < 3)); then
        printf '%s: %s, corte %d a %s s\n%s\n\n' "$fs" "$name" "$k" "$delay" "$said" >>"$said_log"
      fi
      logged=$((logged + 1))
    fi
  done
  local note result
  note="$good de $kills bien"
  ((missed)) && note+="; $missed sin cortar a mitad"
  [ -n "$delays" ] && note+="; cortes a $(grep . <<<"$delays" | sort -n | sed -n '1p;$p' | paste -sd- -) s de $full"
  if ((kills)); then
    note+="; --runs: $(grep . <<<"$told" | tally); salida $(grep . <<<"$statuses" | tally)"
  fi
  ((lingering)) && note+="; $lingering bien con el registro aún sin terminar"
  ((logged > 3)) && printf '%s: %s: %d salidas más que no fueron 0\n\n' "$fs" "$name" "$((logged - 3))" >>"$said_log"
  if ((good == KILLS)); then result="bien ($note)"; else result="MAL ($note)"; fi
  rows+=("$fs|$name|$(grep -c . <<<"$want")|$kills|$lost|$doubled|$temps|$split|$dropped|$result")
  echo "     $good de $kills bien, $(seconds_since "$began") s" >&2
}

for fs in $CARDS; do
  echo "== $fs" >&2
  card_began=$(now)
  fresh_card
  shoot "$FILES" >/dev/null
  trial "nombres nuevos" --type fotos --name foto
  trial "numeración inversa" "${reverse[@]}"
  trial "mayúsculas" "${reverse[@]}" --case upper
  trial "mayúscula inicial" "${reverse[@]}" --case proper

  # The card for the kills: shot, numbered once, kept.
  fresh_card
  shoot "$([ "$fs" = exfat ] && echo "$EXFAT_FILES" || echo "$FAT32_FILES")" >/dev/null
  "$tovimar" --rename "$dir" --type fotos --name foto >/dev/null 2>&1
  kept_state=$(holdings)
  reversed_state=$(expected_after "${reverse[@]}")
  save_card
  for kind in $KINDS; do
    IFS=: read -r what card way <<<"$kind"
    kill_row "$what" "$card" "$way"
  done
  pull_out
  timings+=("$fs: $(seconds_since "$card_began") s")
done

echo
printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "file system" trial files kills \
  lost "under two names" "temporary names" "groups split" "wrong without a journal" result
echo "|---|---|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r a b c d e f g h i j <<<"$row"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$a" "$b" "$c" "$d" "$e" "$f" "$g" "$h" "$i" "$j"
done
if [ -s "$said_log" ]; then
  echo
  echo "What --recover said where its status was not 0:"
  cat "$said_log"
fi
if [ -s "$differed_log" ]; then
  echo
  echo "The first wrong kill of each row, the folder against what it should hold (a dozen lines at most):"
  cat "$differed_log"
fi
echo
echo "Time taken: ${timings[*]}"
failed=0
for row in "${rows[@]}"; do
  [[ $row == *"|MAL"* ]] && failed=1
done
exit $failed
