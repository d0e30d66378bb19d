#!/usr/bin/env bash
# FAT32 without its boot sector: the 1 GiB, 50,000-file volume of fat-bench.sh with its boot
# sector, FSInfo and their copies (sectors 0, 1, 6, 7) zeroed. Times, warm cache, medians of
# alternating runs:
#   `talvix candidates --volume 0`                   the search for FATs and folders
#   `talvix save --volume 0 --mode advanced --out`   search, layout and save from the first FAT
# against `talvix save` and `tsk_recover -a` on the intact volume (neither The Sleuth Kit nor
# mtools reads the damaged one), and prints the ratios: what losing the boot sector costs.
#
#   bench/fat-damaged-bench.sh [WORKDIR] [RUNS]
#
# Time a Release build: TALVIX=build-rel/src/cli/talvix. OUTDIR as in fat-bench.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-fat-bench}
runs=${2:-5}
talvix=${TALVIX:-$here/build/src/cli/talvix}
out=${OUTDIR:-$work}
export LC_ALL=C.UTF-8

source "$here/scripts/ensure-packages.sh"
ensure_packages sleuthkit
source "$here/bench/lib.sh"

[ -f "$work/fat50k.raw" ] || "$here/bench/fat-bench.sh" "$work" 1 >/dev/null
mkdir -p "$out"
cd "$work"
if [ ! -f fat50k-damaged.raw ]; then
  cp --sparse=always fat50k.raw fat50k-damaged.raw
  for sector in 0 1 6 7; do
    dd if=/dev/zero of=fat50k-damaged.raw bs=512 seek=$((2048 + sector)) count=1 conv=notrunc \
      status=none
  done
fi

# The damaged volume must give back what the intact one does.
rm -rf "$out/intact" "$out/damaged"
"$talvix" save fat50k.raw --volume 0 --out "$out/intact" >/dev/null
"$talvix" save fat50k-damaged.raw --volume 0 --mode advanced --out "$out/damaged" >/dev/null 2>&1
diff -r "$out/intact" "$out/damaged" >/dev/null || echo "warning: the saved files differ"

declare -A t=([search]= [advanced]= [save]= [recover]=)
for round in $(seq "$runs"); do
  t[search]+="$(timed "$talvix" candidates fat50k-damaged.raw --volume 0) "
  rm -rf "$out/talvix-save" "$out/tsk-save" "$out/advanced-save"
  t[advanced]+="$(timed "$talvix" save fat50k-damaged.raw --volume 0 --mode advanced \
    --out "$out/advanced-save") "
  t[save]+="$(timed "$talvix" save fat50k.raw --volume 0 --out "$out/talvix-save") "
  t[recover]+="$(timed tsk_recover -a -o 2048 fat50k.raw "$out/tsk-save") "
done
rm -rf "$out/talvix-save" "$out/tsk-save" "$out/advanced-save" "$out/intact" "$out/damaged"
m() { tr ' ' '\n' <<<"${t[$1]}" | grep . | median; }
echo "candidates (damaged): $(m search) s"
echo "save --mode advanced (damaged): $(m advanced) s; save (intact): $(m save) s, ratio $(ratio "$(m advanced)" "$(m save)"); tsk_recover -a (intact): $(m recover) s, ratio $(ratio "$(m advanced)" "$(m recover)")"
