#!/usr/bin/env bash
# HFS+ speed on a big volume: a raw disk with an MBR whose partition (type 0xAF, sector 2048)
# holds an HFS+ volume made by `xorriso -as mkisofs -hfsplus` with 100,000 files in 200
# folders. Times, warm cache, medians of alternating runs:
#   `talvix ls --start 2048 --fs HFS+ -r --format tsv`  against  `fls -r -p -f hfs -o 2048`
#   `talvix save --start 2048 --fs HFS+ --out DIR`      against  `tsk_recover -a -f hfs -o 2048`
# and prints the ratios.
#
#   bench/hfsplus-bench.sh [WORKDIR] [RUNS]
#
# The saves write into OUTDIR if set (a tmpfs such as /dev/shm takes the host's disk out of
# the measurement), else into WORKDIR. The image is built once into WORKDIR (hfs100k.raw).
# Needs xorriso, sleuthkit, fdisk and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-bench}
runs=${2:-5}
talvix=${TALVIX:-$here/build/src/cli/talvix}
outdir=${OUTDIR:-$work}
start=2048

source "$here/scripts/ensure-packages.sh"
source "$here/bench/lib.sh"
ensure_packages xorriso sleuthkit fdisk python3

mkdir -p "$work"
cd "$work"
if [ ! -f hfs100k.raw ]; then
  rm -rf hfs-tree
  python3 - hfs-tree <<'PY'
import os
import sys
root = sys.argv[1]
for f in range(200):
    folder = os.path.join(root, f"folder-{f:03d}")
    os.makedirs(folder)
    for i in range(500):
        name = f"file-{i:03d}.txt"
        line = f"{folder}/{name}\n".encode()
        with open(os.path.join(folder, name), "wb") as out:
            out.write(line * (1 + (f * 500 + i) % 97))
PY
  xorriso -as mkisofs -quiet -hfsplus -o hfs100k.iso hfs-tree 2>/dev/null
  hfs=$(python3 - hfs100k.iso <<'PY'
import struct
import sys
data = open(sys.argv[1], "rb").read(64 * 512)
print(next(struct.unpack(">I", data[i * 512 + 8:i * 512 + 12])[0] for i in range(1, 64)
           if data[i * 512 + 48:i * 512 + 57] == b"Apple_HFS"))
PY
  )
  sectors=$(($(stat -c %s hfs100k.iso) / 512 - hfs))
  truncate -s $(((start + sectors) * 512)) hfs100k.raw
  printf 'label: dos\nstart=%d, size=%d, type=af\n' "$start" "$sectors" | sfdisk -q hfs100k.raw
  dd if=hfs100k.iso of=hfs100k.raw bs=1M iflag=skip_bytes skip=$((hfs * 512)) \
    oflag=seek_bytes seek=$((start * 512)) conv=notrunc status=none
  rm -rf hfs100k.iso hfs-tree
fi

volume=(--start $start --fs HFS+)
declare -A t
for ((r = 0; r < runs; r++)); do
  t[ls]+="$(timed "$talvix" ls hfs100k.raw "${volume[@]}" -r --format tsv) "
  t[fls]+="$(timed fls -r -p -f hfs -o $start hfs100k.raw) "
  rm -rf "$outdir/hfs-ours" "$outdir/hfs-tsk"
  t[save]+="$(timed "$talvix" save hfs100k.raw "${volume[@]}" --out "$outdir/hfs-ours") "
  t[recover]+="$(timed tsk_recover -a -f hfs -o $start hfs100k.raw "$outdir/hfs-tsk") "
done
rm -rf "$outdir/hfs-ours" "$outdir/hfs-tsk"
for k in ls fls save recover; do
  t[$k]=$(tr ' ' '\n' <<<"${t[$k]}" | grep . | median)
done
echo "ls   ${t[ls]} s   fls -r       ${t[fls]} s   ratio $(ratio "${t[ls]}" "${t[fls]}")"
echo "save ${t[save]} s   tsk_recover  ${t[recover]} s   ratio $(ratio "${t[save]}" "${t[recover]}")"
