#!/usr/bin/env bash
# Finding the volumes of a nearly empty 4 TiB disk: a monolithicSparse VMDK with a GPT, an NTFS
# volume of 100 MiB at 1 MiB and an ext4 volume of 200 MiB 3 TiB in (the layout of
# tests/fixtures/tables' sparse4t). Timed in the same run, warm cache, against what a user
# would run instead:
#   - qemu-img map: the container's allocation map alone, which any search that knows the
#     container needs before it reads anything;
#   - testdisk, which reads raw disks only: qemu-img convert to a sparse raw image, then
#     `testdisk /list` (the partition table) and testdisk's search for lost partitions
#     (`/cmd IMAGE partition_gpt,analyze,search`), stopped after SEARCH_LIMIT seconds.
# Needs qemu-utils, gdisk, ntfs-3g, e2fsprogs, testdisk.
#
#   bench/sparse-volumes-bench.sh [WORKDIR] [RUNS] [SEARCH_LIMIT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-bench}
runs=${2:-5}
limit=${3:-300}
talvix=${TALVIX:-$here/build/src/cli/talvix}
mkdir -p "$work"
cd "$work"
source "$here/bench/lib.sh"

if [ ! -f sparse4t.vmdk ]; then
  truncate -s 4T sparse4t.raw
  sgdisk -n 1:2048:+100M -t 1:0700 -n 2:$((3 << 31)):+200M -t 2:8300 sparse4t.raw >/dev/null
  for p in 1 2; do
    read -r first last < <(sgdisk -i $p sparse4t.raw |
      awk '/First sector/{f=$3} /Last sector/{print f, $3}')
    truncate -s $(((last - first + 1) * 512)) part.img
    if [ $p = 1 ]; then mkntfs -Q -F -q part.img 2>/dev/null; else mke2fs -q -t ext4 -F part.img; fi
    dd if=part.img of=sparse4t.raw bs=1M seek=$((first * 512)) oflag=seek_bytes \
      conv=notrunc,sparse status=none
    rm part.img
  done
  qemu-img convert -O vmdk -o subformat=monolithicSparse sparse4t.raw sparse4t.vmdk
  rm sparse4t.raw
fi

# What a user of testdisk does first: a raw image of the guest disk (sparse, so it is cheap
# on disk; qemu-img still walks the whole capacity).
rm -f sparse4t-copy.raw
t_convert=$(timed qemu-img convert -O raw sparse4t.vmdk sparse4t-copy.raw)

cat sparse4t.vmdk >/dev/null # warm the cache
m() { tr ' ' '\n' <<<"$1" | grep . | median; }
ours="" table="" map="" list=""
for round in $(seq "$runs"); do
  ours+="$(timed "$talvix" volumes --advanced sparse4t.vmdk) "
  table+="$(timed "$talvix" volumes sparse4t.vmdk) "
  map+="$(timed qemu-img map --output=json sparse4t.vmdk) "
  list+="$(timed testdisk /list sparse4t-copy.raw) "
done
rm -f testdisk.log
t_search=$(timed timeout "$limit" testdisk /log /cmd sparse4t-copy.raw partition_gpt,analyze,search)
search_found=$(grep -a -c -E '^ +(MS Data|Linux)' testdisk.log || true)
ours_found=$("$talvix" volumes --advanced --format tsv sparse4t.vmdk | wc -l)
rm -f sparse4t-copy.raw

printf '%-58s %8.3f s (median of %s)\n' \
  "talvix volumes --advanced (found $ours_found volumes)" "$(m "$ours")" "$runs" \
  "talvix volumes (GPT)" "$(m "$table")" "$runs" \
  "qemu-img map --output=json" "$(m "$map")" "$runs" \
  "testdisk /list of the raw image" "$(m "$list")" "$runs"
printf '%-58s %8.3f s (once)\n' \
  "qemu-img convert -O raw (sparse raw image for testdisk)" "$t_convert" \
  "testdisk search of the raw image (limit ${limit} s)" "$t_search"
echo "testdisk search result lines: $search_found"
# Ratios as ours / theirs, and how many times as long theirs took.
compare() {
  echo "ratio talvix --advanced / $1: $(ratio "$2" "$3") ($(awk -v a="$2" -v b="$3" \
    'BEGIN {printf "%.0f", b / a}') times as long$4)"
}
ours_m=$(m "$ours")
compare "qemu-img map" "$ours_m" "$(m "$map")" ""
compare "(qemu-img convert + testdisk /list)" "$ours_m" \
  "$(awk -v a="$t_convert" -v b="$(m "$list")" 'BEGIN {print a + b}')" ""
compare "testdisk search" "$ours_m" "$t_search" "; at least, when the search hit its limit"
