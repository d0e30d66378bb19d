#!/usr/bin/env bash
# Export speed of compressed disks: `talvix export` of a 2 GiB streamOptimized VMDK and of the
# same disk as a compressed qcow2 (`qemu-img convert -c`), against `qemu-img convert -O raw` of
# each. Every grain of the guest holds data: a quarter random bytes, half hex text (deflate
# halves it), a quarter zeros. Prints each command's time (median of runs, warm cache) and the
# ratios. Needs qemu-utils, perl and coreutils.
#
#   bench/compressed-export-bench.sh [WORKDIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-bench}
runs=${2:-3}
talvix=${TALVIX:-$here/build/src/cli/talvix}
mkdir -p "$work"
cd "$work"

if [ ! -f stream.vmdk ] || [ ! -f compressed.qcow2 ]; then
  perl -e '
    open(my $r, "<", "/dev/urandom") or die; read($r, my $pool, 16 << 20);
    my $text = unpack("H*", substr($pool, 0, 8 << 20));
    open(my $o, ">", "mixed.raw") or die; binmode $o;
    my $grain = 64 << 10;
    for (my $g = 0; $g < (2 << 30) / $grain; ++$g) {
      my $at = ($g * 7919 * 64) % ((8 << 20) - $grain);
      my $kind = $g % 4;
      print $o $kind == 0 ? substr($pool, $at, $grain)
             : $kind == 3 ? "\0" x $grain : substr($text, 2 * $at, $grain);
    }'
  qemu-img convert -O vmdk -o subformat=streamOptimized mixed.raw stream.vmdk
  qemu-img convert -c -O qcow2 mixed.raw compressed.qcow2
  rm mixed.raw
fi

source "$here/bench/lib.sh"
fresh_timed() {
  rm -f out.img
  sync
  timed "$@"
}

# Correctness first: each export equals qemu-img's raw image.
for disk in stream.vmdk compressed.qcow2; do
  rm -f ours.img theirs.img
  $talvix export "$disk" ours.img
  qemu-img convert -O raw "$disk" theirs.img
  cmp ours.img theirs.img
done
rm -f ours.img theirs.img

names=("talvix export stream.vmdk" "qemu-img convert stream.vmdk"
       "talvix export compressed.qcow2" "qemu-img convert compressed.qcow2")
commands=("$talvix export stream.vmdk out.img" "qemu-img convert -O raw stream.vmdk out.img"
          "$talvix export compressed.qcow2 out.img" "qemu-img convert -O raw compressed.qcow2 out.img")
declare -A times
for round in $(seq 0 "$runs"); do
  for i in "${!commands[@]}"; do
    t=$(fresh_timed ${commands[$i]})
    [ "$round" -gt 0 ] && times[$i]+="$t "  # round 0 warms the cache
  done
done
rm -f out.img
declare -a medians
for i in "${!commands[@]}"; do
  medians[$i]=$(tr ' ' '\n' <<<"${times[$i]}" | grep . | median)
  printf '%-36s %8.2f s\n' "${names[$i]}" "${medians[$i]}"
done
echo "streamOptimized: talvix / qemu-img = $(ratio "${medians[0]}" "${medians[1]}")"
echo "compressed qcow2: talvix / qemu-img = $(ratio "${medians[2]}" "${medians[3]}")"
