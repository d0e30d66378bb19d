#!/usr/bin/env bash
# exFAT speed on a big volume: a raw disk with an MBR and one exFAT partition at sector 2048
# (4 KiB clusters, 1 GiB) holding 50,000 files in 100 folders, 1,000 of them deleted again.
# Times, warm cache, medians of alternating runs:
#   `talvix ls --volume 0 -r --format tsv`  against  `fls -f exfat -r -p -o 2048`
#   `talvix save --volume 0 --out DIR`      against  `tsk_recover -f exfat -a -o 2048 ... DIR`
# and prints the ratios.
#
#   bench/exfat-bench.sh [WORKDIR] [RUNS]
#
# The saves write into OUTDIR (default /dev/shm), a tmpfs that takes the host's disk out of the
# measurement. The image is built once into WORKDIR (exfat50k.raw); building needs root: the
# partition is formatted through a loop device and filled through an exfat-fuse mount.
# Needs exfatprogs, exfat-fuse, sleuthkit, fdisk and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-exfat-bench}
runs=${2:-5}
outdir=${OUTDIR:-/dev/shm}
talvix=${TALVIX:-$here/build/src/cli/talvix}
image=$work/exfat50k.raw
part_sectors=$((1024 * 2048))

source "$here/scripts/ensure-packages.sh"
source "$here/bench/lib.sh"
ensure_packages exfatprogs exfat-fuse sleuthkit fdisk python3
mkdir -p "$work"

if [ ! -f "$image" ]; then
  mnt=$(mktemp -d)
  truncate -s $(((2048 + part_sectors) * 512)) "$image.part"
  echo "2048,$part_sectors,7" | sfdisk -q --label dos "$image.part" >/dev/null
  loop=$(losetup -f --show -o $((2048 * 512)) --sizelimit $((part_sectors * 512)) "$image.part")
  trap 'umount "$mnt" 2>/dev/null || true; losetup -d "$loop"; rmdir "$mnt"' EXIT
  mkfs.exfat -c 4096 -L bench "$loop" >/dev/null
  mount.exfat-fuse "$loop" "$mnt" >/dev/null
  python3 - "$mnt" <<'PY'
import os, random, sys

root = sys.argv[1]
rng = random.Random(50_000)
pool = rng.randbytes(1 << 20)
for d in range(100):
    os.mkdir(os.path.join(root, f"folder-{d:03d}"))
# 50,000 files of 0-16 KiB, each starting with its own path; every 50th deleted again.
for i in range(50_000):
    path = os.path.join(root, f"folder-{i % 100:03d}", f"file-{i:06d}.dat")
    size = rng.randrange(16 << 10)
    head = path.encode()[:size]
    at = rng.randrange(len(pool) - size + 1)
    with open(path, "wb") as f:
        f.write(head + pool[at:at + size - len(head)])
for i in range(0, 50_000, 50):
    os.remove(os.path.join(root, f"folder-{i % 100:03d}", f"file-{i:06d}.dat"))
PY
  sync
  umount "$mnt"
  mv "$image.part" "$image"
fi

fresh() { rm -rf "$outdir/exfat-bench-out"; mkdir "$outdir/exfat-bench-out"; }
ls_ours=() ls_tsk=() save_ours=() save_tsk=()
for _ in $(seq "$runs"); do
  ls_ours+=("$(timed "$talvix" ls "$image" --volume 0 -r --format tsv)")
  ls_tsk+=("$(timed fls -f exfat -r -p -o 2048 "$image")")
  fresh
  save_ours+=("$(timed "$talvix" save "$image" --volume 0 --out "$outdir/exfat-bench-out")")
  fresh
  save_tsk+=("$(timed tsk_recover -f exfat -a -o 2048 "$image" "$outdir/exfat-bench-out")")
done
rm -rf "$outdir/exfat-bench-out"
m() { printf '%s\n' "$@" | median; }
echo "ls:   talvix $(m "${ls_ours[@]}") s, fls $(m "${ls_tsk[@]}") s," \
  "ratio $(ratio "$(m "${ls_ours[@]}")" "$(m "${ls_tsk[@]}")")"
echo "save: talvix $(m "${save_ours[@]}") s, tsk_recover $(m "${save_tsk[@]}") s," \
  "ratio $(ratio "$(m "${save_ours[@]}")" "$(m "${save_tsk[@]}")")"
