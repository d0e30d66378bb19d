#!/usr/bin/env bash
# FAT32 speed on a big volume: a raw disk with an MBR and one FAT32 partition at sector 2048
# (1 GiB, 4 KiB clusters) holding 50,000 files in 100 folders, 2,000 of them deleted again.
# Times, warm cache, medians of alternating runs:
#   `talvix ls --volume 0 -r --format tsv`  against  `fls -r -p -o 2048`
#   `talvix save --volume 0 --out DIR`      against  `tsk_recover -a -o 2048 ... DIR`
# and prints the ratios.
#
#   bench/fat-bench.sh [WORKDIR] [RUNS]
#
# The image is built once into WORKDIR (fat50k.raw) by mkfs.fat and mtools, without root.
# Time a Release build: TALVIX=build-release/src/cli/talvix (the default build is unoptimised).
# Saves write into OUTDIR if set (a tmpfs such as /dev/shm takes the host's disk out of the
# measurement), else into WORKDIR.
# Needs dosfstools, mtools, sleuthkit, fdisk and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-fat-bench}
runs=${2:-5}
talvix=${TALVIX:-$here/build/src/cli/talvix}
out=${OUTDIR:-$work}
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

source "$here/scripts/ensure-packages.sh"
ensure_packages dosfstools mtools sleuthkit fdisk
source "$here/bench/lib.sh"

mkdir -p "$work" "$out"
cd "$work"
if [ ! -f fat50k.raw ]; then
  rm -rf stage vol.img
  python3 - <<'PY'
import os
for d in range(100):
    folder = f"stage/folder{d:03d}"
    os.makedirs(folder)
    for f in range(500):
        name = f"{folder}/file {f:04d} with a long name.txt"
        size = 200 + (d * 7919 + f * 104729) % 12000
        line = (name + "\n").encode()
        with open(name, "wb") as o:
            o.write((line * (size // len(line) + 1))[:size])
PY
  truncate -s 1G vol.img
  mkfs.fat -F 32 -s 8 -n BENCH vol.img >/dev/null
  mcopy -s -m -i vol.img stage/* ::
  deleted=()
  for d in $(seq 0 99); do
    for f in $(seq 0 25 499); do deleted+=("::folder$(printf %03d "$d")/file $(printf %04d "$f") with a long name.txt"); done
  done
  mdel -i vol.img "${deleted[@]}"
  truncate -s $((1024 + 2))M fat50k.raw
  echo "2048,$((1024 * 2048)),0c" | sfdisk -q -X dos fat50k.raw
  dd if=vol.img of=fat50k.raw bs=1M seek=1 conv=notrunc,sparse status=none
  rm -rf stage vol.img
fi

declare -A t=([ls]= [fls]= [save]= [recover]=)
for round in $(seq "$runs"); do
  t[ls]+="$(timed "$talvix" ls fat50k.raw --volume 0 -r --format tsv) "
  t[fls]+="$(timed fls -r -p -o 2048 fat50k.raw) "
  rm -rf "$out/talvix-save" "$out/tsk-save"
  t[save]+="$(timed "$talvix" save fat50k.raw --volume 0 --out "$out/talvix-save") "
  t[recover]+="$(timed tsk_recover -a -o 2048 fat50k.raw "$out/tsk-save") "
done
rm -rf "$out/talvix-save" "$out/tsk-save"
m() { tr ' ' '\n' <<<"${t[$1]}" | grep . | median; }
echo "ls -r: $(m ls) s, fls -r: $(m fls) s, ratio $(ratio "$(m ls)" "$(m fls)")"
echo "save: $(m save) s, tsk_recover -a: $(m recover) s, ratio $(ratio "$(m save)" "$(m recover)")"
