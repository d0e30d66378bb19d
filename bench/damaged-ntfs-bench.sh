#!/usr/bin/env bash
# The NTFS damaged-volume search on a big volume: the 1.75 GiB, 100,000-file volume of
# bench/ntfs-bench.sh, copied with its boot sector and its backup (the volume's last sector)
# zeroed. Times, warm cache, medians of alternating runs:
#   `talvix candidates --start 2048 --fs NTFS --size-mb MB`   the search alone
#   `talvix ls -r --format tsv --mode advanced` on the damaged copy
#   `talvix ls -r --format tsv` on the intact volume (standard mode)
#   `fls -r -p -o 2048` on the intact volume (The Sleuth Kit cannot open the damaged one)
# and prints the ratios, each command's peak memory (max RSS), and whether the advanced
# listing of the damaged copy equals the standard listing of the intact volume.
#
#   bench/damaged-ntfs-bench.sh [WORKDIR] [RUNS]
#
# WORKDIR (default /var/tmp/talvix-bench, as for ntfs-bench.sh) must hold ntfs100k.raw, or
# INTACT names it elsewhere: run bench/ntfs-bench.sh first to build it. The damaged copy
# (ntfs100k-damaged.raw, sparse) is made in WORKDIR once; the intact image is only read.
# Needs sleuthkit, time and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in -h | --help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
work=${1:-/var/tmp/talvix-bench}
runs=${2:-5}
talvix=${TALVIX:-$here/build/src/cli/talvix}
start=2048

source "$here/scripts/ensure-packages.sh"
source "$here/bench/lib.sh"
ensure_packages sleuthkit time python3

intact=${INTACT:-$work/ntfs100k.raw}
damaged=$work/ntfs100k-damaged.raw
if [ ! -f "$intact" ]; then
  echo "damaged-ntfs-bench: no $intact: run bench/ntfs-bench.sh $work first" >&2
  exit 1
fi
if [ ! -x "$talvix" ]; then
  echo "damaged-ntfs-bench: no talvix binary at $talvix (build it or set TALVIX)" >&2
  exit 1
fi

# The partition's size in MiB, from the MBR's first entry.
size_mb=$(python3 -c '
import struct, sys
mbr = open(sys.argv[1], "rb").read(512)
print(struct.unpack_from("<I", mbr, 446 + 12)[0] * 512 // 1048576)' "$intact")

if [ ! -f "$damaged" ] || [ "$intact" -nt "$damaged" ]; then
  echo "== making $damaged"
  cp --sparse=always "$intact" "$damaged.part"
  python3 - "$damaged.part" "$start" <<'PY'
import struct, sys
path, start = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as disk:
    disk.seek(start * 512)
    boot = disk.read(512)
    assert boot[3:11] == b"NTFS    ", "no NTFS boot sector"
    backup = start + struct.unpack_from("<Q", boot, 0x28)[0]
    for sector in (start, backup):
        disk.seek(sector * 512)
        disk.write(bytes(512))
PY
  mv "$damaged.part" "$damaged"
fi

volume=(--start "$start" --fs NTFS --size-mb "$size_mb")
search=("$talvix" candidates "$damaged" "${volume[@]}")
advanced=("$talvix" ls "$damaged" "${volume[@]}" --mode advanced -r --format tsv)
standard=("$talvix" ls "$intact" "${volume[@]}" -r --format tsv)
fls=(fls -r -p -o "$start" "$intact")

if cmp -s <("${advanced[@]}" 2>/dev/null) <("${standard[@]}" 2>/dev/null); then
  same=yes
else
  same=no
fi

declare -A seconds
for name in search advanced standard fls; do seconds[$name]=""; done
for ((i = 0; i < runs; i++)); do
  seconds[search]+="$(timed "${search[@]}")"$'\n'
  seconds[advanced]+="$(timed "${advanced[@]}")"$'\n'
  seconds[standard]+="$(timed "${standard[@]}")"$'\n'
  seconds[fls]+="$(timed "${fls[@]}")"$'\n'
done
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }

m_search=$(median <<<"${seconds[search]}")
m_advanced=$(median <<<"${seconds[advanced]}")
m_standard=$(median <<<"${seconds[standard]}")
m_fls=$(median <<<"${seconds[fls]}")
echo "volume: $size_mb MiB at sector $start, $runs runs, medians in seconds (peak KiB)"
echo "search (candidates):          $m_search ($(peak "${search[@]}"))"
echo "ls -r, advanced, damaged:     $m_advanced ($(peak "${advanced[@]}"))"
echo "ls -r, standard, intact:      $m_standard ($(peak "${standard[@]}"))"
echo "fls -r -p, intact:            $m_fls ($(peak "${fls[@]}"))"
echo "advanced / standard:          $(ratio "$m_advanced" "$m_standard")"
echo "advanced / fls:               $(ratio "$m_advanced" "$m_fls")"
echo "same listing as intact:       $same"
