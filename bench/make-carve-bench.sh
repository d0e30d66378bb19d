#!/usr/bin/env bash
# bench/make-carve-bench.sh DIR: makes DIR/carve-1g.raw, a 1 GiB disk of random bytes holding
# 600 files made by ImageMagick, ps2pdf and zip (JPEG, PNG, GIF, PDF, ZIP), most at 4 KiB
# boundaries as a file system would place them, one in ten between sector starts, and
# DIR/carve-1g.tsv, their offsets, lengths, types and sha256. Needs imagemagick, ghostscript,
# zip, python3.
#
# bench/make-carve-bench.sh DIR run: also carves it with talvix, foremost and scalpel (and
# photorec when installed), the same five types, and prints how many of the placed files each
# gave back byte for byte. Time the commands it prints with a whole-process timer.
set -euo pipefail
dir=${1:?usage: make-carve-bench.sh DIR [run]}
here=$(cd "$(dirname "$0")" && pwd)
talvix=${TALVIX:-$here/../build-rel/src/cli/talvix}
mkdir -p "$dir"
disk=$dir/carve-1g.raw
manifest=$dir/carve-1g.tsv

if [[ ! -f $manifest ]]; then
  src=$(mktemp -d)
  trap 'rm -rf "$src"' EXIT
  (
    cd "$src"
    for i in $(seq 1 300); do
      convert -seed "$i" -size "$((64 + i * 7 % 900))x$((48 + i * 13 % 700))" plasma:fractal \
        -quality "$((50 + i % 45))" "f$i.jpg"
    done
    for i in $(seq 1 150); do
      convert -seed "$((1000 + i))" -size "$((32 + i * 5 % 400))x$((32 + i * 3 % 300))" \
        plasma:fractal "f$i.png"
    done
    for i in $(seq 1 60); do
      convert -seed "$((2000 + i))" -size "$((40 + i * 3))x$((30 + i * 2))" plasma:fractal \
        -colors 64 "f$i.gif"
    done
    for i in $(seq 1 40); do
      printf '%%!PS\n/Helvetica findfont 14 scalefont setfont\n' >"f$i.ps"
      for line in $(seq 1 $((5 + i))); do
        printf '72 %d moveto (Page text %d of document %d) show\n' $((760 - line * 16)) "$line" "$i" >>"f$i.ps"
      done
      printf 'showpage\n' >>"f$i.ps"
      ps2pdf "f$i.ps" "f$i.pdf"
    done
    for i in $(seq 1 50); do
      python3 -c "import random,sys; r=random.Random($i); sys.stdout.write(' '.join(str(r.random()) for _ in range(2000 * ($i % 7 + 1))))" >"t$i.txt"
      cp "f$i.jpg" "p$i.jpg"
      zip -q -X "f$i.zip" "t$i.txt" "p$i.jpg"
    done
  )
  head -c $((1 << 30)) /dev/urandom >"$disk"
  python3 - "$src" "$disk" "$manifest" <<'PY'
import hashlib, os, random, sys
src, disk, manifest = sys.argv[1:]
files = sorted(f for f in os.listdir(src) if f.startswith("f") and not f.endswith(".ps"))
rng = random.Random(7)
rng.shuffle(files)
size = 1 << 30
slot = (size - (8 << 20)) // len(files)
rows = []
with open(disk, "r+b") as d:
    for n, name in enumerate(files):
        data = open(os.path.join(src, name), "rb").read()
        at = n * slot + rng.randrange(0, max(1, slot - len(data) - 8192)) // 4096 * 4096 + 65536
        if n % 10 == 0:
            at += rng.randrange(1, 511)
        d.seek(at)
        d.write(data)
        rows.append((at, len(data), name.rsplit(".", 1)[1], hashlib.sha256(data).hexdigest()))
with open(manifest, "w") as f:
    f.write("offset\tlength\ttype\tsha256\n")
    for r in rows:
        f.write("\t".join(map(str, r)) + "\n")
PY
fi

[[ ${2:-} == run ]] || exit 0

# How many placed files a tool's output folder holds byte for byte.
score() {
  local out=$1
  find "$out" -type f -exec sha256sum {} + | awk '{print $1}' | sort -u >"$dir/got.sha"
  awk -F'\t' 'NR > 1 {print $4}' "$manifest" | sort >"$dir/want.sha"
  echo "$(comm -12 "$dir/want.sha" "$dir/got.sha" | wc -l) of $(wc -l <"$dir/want.sha")"
}

cat >"$dir/scalpel.conf" <<'CONF'
jpg y 20000000 \xff\xd8\xff \xff\xd9
png y 20000000 \x89PNG\x0d\x0a\x1a\x0a IEND\xae\x42\x60\x82
gif y 10000000 \x47\x49\x46\x38\x39\x61 \x00\x3b
gif y 10000000 \x47\x49\x46\x38\x37\x61 \x00\x3b
pdf y 50000000 %PDF- %%EOF\x0a REVERSE
zip y 100000000 PK\x03\x04 \x50\x4b\x05\x06
CONF

commands=(
  "talvix|$talvix carve --extent-type FLAT $disk --out $dir/out-talvix --types jpg,png,gif,pdf,zip"
  "foremost|foremost -Q -t jpg,png,gif,pdf,zip -i $disk -o $dir/out-foremost"
  "scalpel|scalpel -q 4096 -c $dir/scalpel.conf -o $dir/out-scalpel $disk"
)
if command -v photorec >/dev/null; then
  commands+=("photorec|photorec /log /d $dir/out-photorec/r /cmd $disk partition_none,fileopt,everything,disable,jpg,enable,png,enable,gif,enable,pdf,enable,zip,enable,search")
fi
for c in "${commands[@]}"; do
  name=${c%%|*}
  rm -rf "$dir/out-$name"
  [[ $name == photorec ]] && mkdir -p "$dir/out-$name"
  echo "== $name: ${c#*|}"
  ${c#*|} >/dev/null 2>&1 || true
  echo "   byte-identical: $(score "$dir/out-$name")"
done
