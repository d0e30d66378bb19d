#!/usr/bin/env bash
# bench/make-ext-bench.sh DIR: makes DIR/ext4-100k.raw (a GPT disk with one 1 GiB ext4 volume
# at sector 2048 holding 100,000 files in 100 folders, 100 bytes to 6 KiB each) and
# DIR/ext4-100k.vmdk (the same disk as a monolithicSparse VMDK), to time listing and saving a
# large ext4 volume against other tools. Needs e2fsprogs, fdisk, qemu-utils, python3.
set -euo pipefail
dir=${1:?usage: make-ext-bench.sh DIR}
mkdir -p "$dir"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
python3 - "$src" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, f"folder-{d:03d}")
    os.mkdir(folder)
    for f in range(1000):
        n = 100 + (d * 1000 + f) * 7919 % 6044
        seed = hashlib.sha256(f"{d}/{f}".encode()).digest()
        with open(os.path.join(folder, f"file-{f:04d}.dat"), "wb") as out:
            out.write((seed * (n // 32 + 1))[:n])
PY
mke2fs -q -F -t ext4 -b 4096 -N 131072 -d "$src" "$dir/ext4.img" 1G
truncate -s $(((2048 + 2097152 + 2048) * 512)) "$dir/ext4-100k.raw"
printf 'label: gpt\nstart=2048, size=2097152, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n' |
  sfdisk -q "$dir/ext4-100k.raw"
dd if="$dir/ext4.img" of="$dir/ext4-100k.raw" bs=1M seek=1 conv=notrunc,sparse status=none
rm "$dir/ext4.img"
qemu-img convert -O vmdk -o subformat=monolithicSparse "$dir/ext4-100k.raw" "$dir/ext4-100k.vmdk"
