#!/usr/bin/env python3
"""Cuts the fuzzers' seed inputs from the test fixtures; the seeds are committed in
fuzz/corpus/<fuzzer>/. Run it again only when the fixtures change:

    fuzz/make-seeds.py BUILD

BUILD is a build folder whose fixtures are unpacked (`cmake --build BUILD --target fixtures
volume_fixtures ntfs_fixtures talvix`). Needs The Sleuth Kit (icat) for the NTFS pieces and
xorriso for the HFS+ ones.

volume_fixtures ntfs_fixtures exfat_fixtures talvix`). Needs The Sleuth Kit (icat) for the NTFS pieces.

Every seed stays small, at most 96 KiB: libFuzzer caps its inputs near the largest seed,
and small inputs run fast. Where a real disk is too large, the seed keeps its head and points
its tables at what was kept (the volume fuzzer's disks), or simply ends early: a table that
points past the end is a case the readers must survive anyway.
"""
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SECTOR = 512
HERE = pathlib.Path(__file__).resolve().parent


def head(path, size, offset=0):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(size)


def tail(path, size):
    with open(path, "rb") as f:
        f.seek(-size, 2)
        return f.read()


def vhd_footer(footer, current_size):
    """The VHD footer with a new disk size and its checksum made right again."""
    out = bytearray(footer)
    struct.pack_into(">QQ", out, 40, current_size, current_size)
    struct.pack_into(">I", out, 64, 0)
    struct.pack_into(">I", out, 64, ~sum(out) & 0xFFFFFFFF)
    return bytes(out)


def containers(disks):
    sparse = disks / "monolithicSparse.vmdk"
    stream = disks / "streamOptimized.vmdk"
    dynamic = disks / "dynamic.vhd"
    fixed = disks / "fixed.vhd"
    return {
        # Header, descriptor, both grain directories and their tables; no grains.
        "vmdk-sparse": head(sparse, 24 * 1024),
        # Header, descriptor and the first compressed grains, then the footer and end marker.
        "vmdk-stream": head(stream, 8 * 1024) + tail(stream, 3 * SECTOR),
        "vmdk-descriptor-flat": (disks / "monolithicFlat.vmdk").read_bytes(),
        "vmdk-descriptor-split": (disks / "twoGbMaxExtentSparse.vmdk").read_bytes(),
        # Footer copy, dynamic header, block table and the first bitmap, then the footer.
        "vhd-dynamic": head(dynamic, 4096) + tail(dynamic, SECTOR),
        # A fixed disk of 8 KiB: the guest's first sectors and a footer that says so.
        "vhd-fixed": head(fixed, 8192) + vhd_footer(tail(fixed, SECTOR), 8192),
        # Header, block map and the start of the first block (the guest's partition table).
        "vdi": head(disks / "disk.vdi", 4096),
    }


def mbr_entry(table, index, kind, start, sectors):
    struct.pack_into("<4xB3xII", table, 446 + 16 * index, kind, start, sectors)


def signed_sector(fill=None):
    sector = bytearray(SECTOR)
    if fill:
        fill(sector)
    sector[510:512] = b"\x55\xaa"
    return sector


def compact_mbr_disk(mbr, hfsplus):
    """A 48 KiB disk with every file system of the fixtures: three primary partitions and an
    extended chain of four logical ones, each holding the first 4 KiB of the real volume."""
    piece = 8  # sectors of each volume that are kept
    volumes = [  # (partition type, disk, first sector)
        (0x07, mbr, 2048),  # NTFS
        (0x0C, mbr, 34816),  # FAT32
        (0x06, mbr, 116736),  # FAT16
        (0x83, mbr, 135168),  # ext4
        (0x07, mbr, 153600),  # exFAT
        (0x01, mbr, 172032),  # FAT12
        (0xAF, hfsplus, 128),  # HFS+
    ]
    disk = bytearray(96 * SECTOR)
    extended = 32
    mbr_sector = signed_sector()
    for i, (kind, _, _) in enumerate(volumes[:3]):
        mbr_entry(mbr_sector, i, kind, piece * (i + 1), piece)
    mbr_entry(mbr_sector, 3, 0x05, extended, len(disk) // SECTOR - extended)
    disk[0:SECTOR] = mbr_sector
    for i, (kind, source, start) in enumerate(volumes):
        at = piece * (i + 1) if i < 3 else extended + 16 * (i - 3) + piece
        disk[at * SECTOR:(at + piece) * SECTOR] = head(source, piece * SECTOR, start * SECTOR)
    logicals = volumes[3:]
    for i, (kind, _, _) in enumerate(logicals):
        ebr = extended + 16 * i
        sector = signed_sector()
        mbr_entry(sector, 0, kind, piece, piece)  # relative to this extended boot record
        if i + 1 < len(logicals):  # the next record, relative to the extended partition
            mbr_entry(sector, 1, 0x05, 16 * (i + 1), 16)
        disk[ebr * SECTOR:(ebr + 1) * SECTOR] = sector
    return bytes(disk)


def compact_gpt_disk(gpt):
    """The GPT fixture's protective MBR, header and entries, its partitions moved behind the
    entry array, each with the first 4 KiB of the real volume."""
    piece = 8
    disk = bytearray(head(gpt, 34 * SECTOR))
    entries = 2 * SECTOR
    for i in range(128):
        at = entries + 128 * i
        first, last = struct.unpack_from("<QQ", disk, at + 32)
        if first == 0:
            continue
        moved = len(disk) // SECTOR
        struct.pack_into("<QQ", disk, at + 32, moved, moved + piece - 1)
        disk += head(gpt, piece * SECTOR, first * SECTOR)
    sectors = len(disk) // SECTOR + 1
    disk += bytes(SECTOR)  # where the backup header would be
    header = SECTOR
    struct.pack_into("<QQQ", disk, header + 32, sectors - 1, 34, sectors - 2)
    struct.pack_into("<I", disk, header + 88, zlib.crc32(disk[entries:entries + 128 * 128]))
    struct.pack_into("<I", disk, header + 16, 0)
    struct.pack_into("<I", disk, header + 16, zlib.crc32(disk[header:header + 92]))
    mbr_entry(disk, 0, 0xEE, 1, sectors - 1)
    return bytes(disk)


def volumes(partitioned, talvix, work):
    raw = {}
    for name in ("mbr", "gpt", "hfsplus"):
        raw[name] = work / f"{name}.raw"
        subprocess.run([talvix, "export", partitioned / f"{name}.vmdk", raw[name]], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {
        "mbr-extended-chain": compact_mbr_disk(raw["mbr"], raw["hfsplus"]),
        "gpt": compact_gpt_disk(raw["gpt"]),
        # The ISO 9660 image with an HFS+ volume at sector 128, up to that volume's header.
        "hfsplus-in-iso": head(raw["hfsplus"], 132 * SECTOR),
    }


def ntfs_volume(raw, records):
    """The head of the NTFS volume at sector 2048 of `raw`: boot sector, system area and
    the first `records` MFT records (at byte 16384 of both fixture volumes)."""
    return head(raw, 16384 + records * 1024, 2048 * SECTOR)


def ntfs(ntfs_dir, work):
    volume4k = ntfs_dir / "ntfs4k.raw"
    mft_file = work / "mft4k"
    mft_file.write_bytes(subprocess.run(["icat", "-o", "2048", volume4k, "0"], check=True,
                                        capture_output=True).stdout)
    mft = mft_file.read_bytes()

    def record(number):
        return mft[number * 1024:(number + 1) * 1024]

    # compressed/text.txt of ntfs512 (MFT record 114): its first compression unit is stored
    # in 5 clusters of 512 bytes, the first run of its data.
    istat = subprocess.run(["istat", "-o", "2048", ntfs_dir / "ntfs512.raw", "114"], check=True,
                           capture_output=True, text=True).stdout
    runs = istat.split("Type: $DATA")[1].split("\n", 1)[1].split()
    first_cluster = int(runs[0])
    unit = head(ntfs_dir / "ntfs512.raw", 5 * SECTOR, (2048 + first_cluster) * SECTOR)
    decoders = {
        "boot-sector-4k": head(volume4k, SECTOR, 2048 * SECTOR),
        "boot-sector-512": head(ntfs_dir / "ntfs512.raw", SECTOR, 2048 * SECTOR),
        "record-mft": record(0),
        "record-root-folder": record(5),
        "record-compressed": record(125),
        "record-attribute-list": record(1567),
        "record-named-streams": record(140),
        "record-sparse": record(117),
        "lznt1-unit": unit,
    }
    whole = {
        # The system files; their folders' index blocks lie further on.
        "ntfs4k-head": ntfs_volume(volume4k, 32),
        # Also the first user files and folders (records 64 on).
        "ntfs512-head": ntfs_volume(ntfs_dir / "ntfs512.raw", 80),
    }
    return decoders, whole


def hfsplus(work):
    """A small HFS+ volume made by xorriso (cut from its Apple partition map), its volume
    header and its catalog's nodes."""
    tree = work / "hfsplus"
    (tree / "folder" / "inner").mkdir(parents=True)
    (tree / "top.txt").write_bytes(b"top\n" * 300)
    (tree / "folder" / "Cafe\u0301.txt").write_bytes(b"composed\n")
    (tree / "folder" / "inner" / "deep.bin").write_bytes(bytes(range(256)) * 20)
    (tree / "link").symlink_to("top.txt")
    image = work / "hfsplus.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", image, tree],
                   check=True, capture_output=True)
    data = image.read_bytes()
    start = next(struct.unpack(">I", data[i * SECTOR + 8:i * SECTOR + 12])[0]
                 for i in range(1, 64) if data[i * SECTOR + 48:i * SECTOR + 57] == b"Apple_HFS")
    volume = data[start * SECTOR:]
    block = struct.unpack(">I", volume[1024 + 0x28:1024 + 0x2C])[0]
    catalog = struct.unpack(">I", volume[1024 + 0x120:1024 + 0x124])[0] * block
    node = struct.unpack(">H", volume[catalog + 32:catalog + 34])[0]
    return {
        "volume": volume[:96 * 1024],
        "volume-header": volume[1024:1536],
        "catalog-header-node": volume[catalog:catalog + node],
        "catalog-leaf-node": volume[catalog + node:catalog + 2 * node],
    }

def ext(work):
    """Whole ext volumes of 96 KiB made by mke2fs -d (e2fsprogs): ext2 with an indirect
    block, ext4 with extents, a fragmented file, inline data and 64-bit descriptors."""
    source = work / "ext-source"
    (source / "folder").mkdir(parents=True)
    (source / "small.txt").write_bytes(b"small file\n")
    (source / "folder" / "indirect.bin").write_bytes(bytes(range(256)) * 60)
    with open(source / "folder" / "fragmented.bin", "wb") as f:
        for i in range(6):
            f.seek(i * 2048)
            f.write(bytes([65 + i]) * 1024)
    (source / "link").symlink_to("folder/indirect.bin")
    seeds = {}
    for name, options in (("ext2.img", ["-t", "ext2", "-I", "128"]),
                          ("ext4.img", ["-t", "ext4", "-O", "^has_journal,inline_data,64bit",
                                        "-I", "256"])):
        image = work / name
        image.write_bytes(bytes(96 * 1024))
        subprocess.run(["mke2fs", "-q", "-F", "-b", "1024", "-N", "16", "-d", str(source),
                        "-U", "6b1d8c4e-0000-4000-8000-000000000001", "-E",
                        "hash_seed=6b1d8c4e-0000-4000-8000-000000000002", *options, str(image)],
                       check=True, env={"E2FSPROGS_FAKE_TIME": "1704067200", "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
        seeds[name] = image.read_bytes()

def fat(fat_dir):
    """Heads of the FAT12 and FAT16 volumes (boot sector, FATs, root, first clusters), and a
    FAT32 volume cut down: its FAT shortened to 16 sectors and its first clusters moved after
    it, so that the seed stays small."""
    volume = 2048 * SECTOR
    seeds = {name: head(fat_dir / f"{name}.raw", 96 * 1024, volume) for name in ("fat12", "fat16")}
    raw = fat_dir / "fat32.raw"
    boot = bytearray(head(raw, SECTOR, volume))
    reserved, fats = struct.unpack_from("<H", boot, 14)[0], boot[16]
    per_fat = struct.unpack_from("<I", boot, 36)[0]
    data = volume + (reserved + fats * per_fat) * SECTOR
    struct.pack_into("<H", boot, 14, 32)
    struct.pack_into("<I", boot, 36, 16)
    fat_bytes = head(raw, 16 * SECTOR, volume + reserved * SECTOR)
    seed = bytes(boot) + bytes(31 * SECTOR) + fat_bytes + fat_bytes + head(raw, 28 * 1024, data)
    seeds["fat32-cut"] = seed
    # The same volumes with their boot sectors zeroed (FAT32's backup at sector 6 too), for
    # the damaged-volume search.
    for name in list(seeds):
        damaged = bytearray(seeds[name])
        for sector in (0, 6) if name.startswith("fat32") else (0,):
            damaged[sector * SECTOR:(sector + 1) * SECTOR] = bytes(SECTOR)
        seeds[f"{name}-noboot"] = bytes(damaged)
    return seeds


def exfat_compact(raw, fat_sectors, heap_clusters):
    """The exFAT volume at sector 2048 of `raw` made small: its boot region, the first
    `fat_sectors` of its FAT and the first `heap_clusters` of its heap, one after another, with
    the boot sector pointing at them and the boot checksum made right again."""
    volume = head(raw, 2048 * SECTOR * 64, 2048 * SECTOR)
    boot = bytearray(volume[:12 * SECTOR])
    fat_at, heap_at = struct.unpack_from("<I", boot, 0x50)[0], struct.unpack_from("<I", boot, 0x58)[0]
    cluster = SECTOR << boot[0x6D]
    fat = volume[fat_at * SECTOR:(fat_at + fat_sectors) * SECTOR]
    heap = volume[heap_at * SECTOR:heap_at * SECTOR + heap_clusters * cluster]
    struct.pack_into("<III", boot, 0x50, 12, fat_sectors, 12 + fat_sectors)
    checksum = 0
    for i, b in enumerate(boot[:11 * SECTOR]):
        if i not in (0x6A, 0x6B, 0x70):
            checksum = ((checksum >> 1) | ((checksum & 1) << 31)) + b & 0xFFFFFFFF
    boot[11 * SECTOR:] = struct.pack("<I", checksum) * (SECTOR // 4)
    return bytes(boot) + fat + heap


def exfat(exfat_dir):
    seeds = {
        # 512-byte clusters: the root, sub/ and sub/inner/ and the files' first clusters.
        "exfat512-compact": exfat_compact(exfat_dir / "exfat512.raw", 16, 120),
        # 4 KiB clusters: the root's two clusters and the first folders.
        "exfat4k-compact": exfat_compact(exfat_dir / "exfat4k.raw", 2, 18),
    }
    # The same without their boot region, for the damaged-volume search.
    for name in list(seeds):
        seeds[name + "-noboot"] = bytes(12 * SECTOR) + seeds[name][12 * SECTOR:]
    return seeds


def damaged(seeds):
    """The volume seeds as the damaged-volume search meets them: each without its boot sector,
    and whole (an intact boot sector names where the first candidate lies)."""
    out = {}
    for name, data in seeds.items():
        out[name] = data
        out[name + "-noboot"] = bytes(SECTOR) + data[SECTOR:]
    return out


def write(fuzzer, seeds):
    folder = HERE / "corpus" / fuzzer
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)
        print(f"{fuzzer}/{name}: {len(data)} bytes")


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} BUILD")
    build = pathlib.Path(sys.argv[1]).resolve()
    fixtures = build / "fixtures"
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        write("container_fuzzer", containers(fixtures / "disks"))
        write("volume_fuzzer",
              volumes(fixtures / "partitioned", build / "src" / "cli" / "talvix", work))
        decoders, whole = ntfs(fixtures / "ntfs", work)
        write("ntfs_fuzzer", decoders)
        write("ntfs_volume_fuzzer", whole)
        write("hfsplus_fuzzer", hfsplus(work))
        write("ext_fuzzer", ext(work))
        write("fat_fuzzer", fat(fixtures / "fat"))
        write("exfat_fuzzer", exfat(fixtures / "exfat"))
        write("search_fuzzer", damaged({"ntfs512-head": whole["ntfs512-head"],
                                        **fat(fixtures / "fat"), **exfat(fixtures / "exfat")}))


if __name__ == "__main__":
    main()
