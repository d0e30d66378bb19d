#!/usr/bin/env bash
# A big exFAT volume without its boot sectors: the 1 GiB, 50,000-file volume of
# bench/exfat-bench.sh (which builds it), copied with both boot regions (volume sectors 0-23)
# zeroed. Times, warm cache, medians of alternating runs:
#   `talvix candidates` (the search for the FAT, the heap and the cluster size) on the copy
#   `talvix save --mode advanced` on the copy           against
#   `talvix save --volume 0` and `tsk_recover -a` on the intact volume, which The Sleuth Kit
#   needs (it reads no exFAT volume without a boot sector)
# checks once that the advanced save wrote the same files as the standard one (and what else
# it found: the deleted files of folders that shrank, whose freed clusters no folder names any
# more, under "ORPHAN ENTRY"), and prints the ratios.
#
#   bench/exfat-damaged-bench.sh [WORKDIR] [RUNS]
#
# Saves go to OUTDIR (default /dev/shm), a tmpfs that takes the host's disk out of the
# measurement. Needs what bench/exfat-bench.sh needs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-exfat-bench}
runs=${2:-5}
outdir=${OUTDIR:-/dev/shm}
talvix=${TALVIX:-$here/build/src/cli/talvix}
image=$work/exfat50k.raw
damaged=$work/exfat50k-noboot.raw
volume=(--start 2048 --fs exFAT --size-mb 1024)

source "$here/bench/lib.sh"
[ -f "$image" ] || OUTDIR=$outdir TALVIX=$talvix "$here/bench/exfat-bench.sh" "$work" 1 >/dev/null
if [ ! -f "$damaged" ]; then
  cp --sparse=always "$image" "$damaged.part"
  dd if=/dev/zero of="$damaged.part" bs=512 seek=2048 count=24 conv=notrunc status=none
  mv "$damaged.part" "$damaged"
fi

out=$outdir/exfat-damaged-bench-out
fresh() { rm -rf "$out"; mkdir "$out"; }
sums() { (cd "$out" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
fresh
"$talvix" save "$damaged" "${volume[@]}" --mode advanced --out "$out" >/dev/null
advanced=$(sums | grep -v '  ./ORPHAN ENTRY/' || true)
orphans=$(sums | grep -c '  ./ORPHAN ENTRY/' || true)
fresh
"$talvix" save "$image" --volume 0 --out "$out" >/dev/null
if [ "$advanced" != "$(sums)" ]; then
  echo "the advanced save differs from the standard one" >&2
  exit 1
fi
echo "advanced save: the same $(wc -l <<<"$advanced") files as the standard save, and" \
  "$orphans more under ORPHAN ENTRY"

cat "$image" "$damaged" >/dev/null # warm the cache
search=() ours=() standard=() tsk=()
for _ in $(seq "$runs"); do
  search+=("$(timed "$talvix" candidates "$damaged" "${volume[@]}")")
  fresh
  ours+=("$(timed "$talvix" save "$damaged" "${volume[@]}" --mode advanced --out "$out")")
  fresh
  standard+=("$(timed "$talvix" save "$image" --volume 0 --out "$out")")
  fresh
  tsk+=("$(timed tsk_recover -f exfat -a -o 2048 "$image" "$out")")
done
rm -rf "$out"
m() { printf '%s\n' "$@" | median; }
echo "search (talvix candidates): $(m "${search[@]}") s"
echo "advanced save $(m "${ours[@]}") s; standard save of the intact volume $(m "${standard[@]}") s" \
  "(ratio $(ratio "$(m "${ours[@]}")" "$(m "${standard[@]}")")), tsk_recover of the intact" \
  "volume $(m "${tsk[@]}") s (ratio $(ratio "$(m "${ours[@]}")" "$(m "${tsk[@]}")"))"
