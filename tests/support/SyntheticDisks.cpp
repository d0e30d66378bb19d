/*
 * Assembles whole sparse VMDK, dynamic VHD and VDI images in memory as byte vectors, field by
 * field, through the put helpers, so tests can hand a reader any layout, including broken ones.
 * Each builder lays out fixed metadata first, then walks its block map in ascending key order,
 * placing each block at the next free sector and writing that location into its table. The
 * override maps replace the entries the builder computed. Offsets are counted in 512-byte sectors
 * throughout, and place grows the output whenever a write lands past its end.
 */
#include "SyntheticDisks.h"

#include <zlib.h>

#include <stdexcept>

namespace talvix::test {
namespace {

// Rounds up to whole sectors: 513 bytes take 2, and 0 bytes take 0.
std::uint64_t sectorsFor(std::uint64_t bytes) {
  return (bytes + 511) / 512;
}

// Grows out with zero bytes before copying, so the copy never runs past the end; it never shrinks
// out.
void place(Bytes& out, std::uint64_t offset, const Bytes& data) {
  if (out.size() < offset + data.size()) out.resize(offset + data.size());
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Sizes the buffer by compressBound's worst case, then trims it to the length compress2 reports
// through size; throws if compression fails.
Bytes deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                6) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

}  // namespace

Bytes SparseVmdkBuilder::build() const {
  // Worked layout with the defaults and no descriptor: 8-sector grains times 512 entries give 4096
  // sectors per table, so a 4096-sector capacity needs one directory entry; the directory sits at
  // sector 1, tables start at sector 2 and take 4 sectors each, so the first grain lands at sector
  // 6.
  const std::uint64_t sectorsPerGt = grainSize * gtesPerGt;
  const std::uint64_t gdEntries = (capacity + sectorsPerGt - 1) / sectorsPerGt;
  const std::uint64_t descriptorAt = descriptor ? 1 : 0;
  const std::uint64_t gdAt = 1 + (descriptor ? descriptorSectors : 0);
  const std::uint64_t gtAt = gdAt + sectorsFor(gdEntries * 4);
  const std::uint64_t gtSectors = sectorsFor(std::uint64_t{gtesPerGt} * 4);
  std::uint64_t next = gtAt + gdEntries * gtSectors;

  // Zero-filled, so every grain table entry not written below stays 0.
  Bytes out((next)*512);
  // With gdInFooter, the copy at sector 0 gets directory offsets 0 and all-ones, while the copy
  // marked real carries gdAt in both and goes only into the trailing sectors.
  auto header = [&](Bytes& h, bool real) {
    putLe32(h, 0, 0x564D444B);
    putLe32(h, 4, compressed ? 3 : 1);
    putLe32(h, 8, compressed ? 0x30003 : 0x3);
    putLe64(h, 12, capacity);
    putLe64(h, 20, grainSize);
    putLe64(h, 28, descriptorAt);
    putLe64(h, 36, descriptor ? descriptorSectors : 0);
    putLe32(h, 44, gtesPerGt);
    putLe64(h, 48, gdInFooter && !real ? 0 : gdAt);
    putLe64(h, 56, gdInFooter && !real ? ~std::uint64_t{0} : gdAt);
    putText(h, 73, "\n \r\n");
    putLe16(h, 77, compressed ? 1 : 0);
  };
  Bytes h(512);
  header(h, false);
  place(out, 0, h);
  // The descriptor must fit in descriptorSectors sectors, since the directory written next begins
  // right after them.
  if (descriptor) putText(out, 512, *descriptor);
  // Tables lie back to back, so with the defaults entry i holds 2 + 4i unless gdEntryOverride
  // gives a raw value for i.
  for (std::uint64_t i = 0; i < gdEntries; ++i) {
    const auto it = gdEntryOverride.find(i);
    putLe32(out, gdAt * 512 + i * 4,
            it != gdEntryOverride.end() ? it->second
                                        : static_cast<std::uint32_t>(gtAt + i * gtSectors));
  }
  // Each grain's entry lives in table grain / gtesPerGt, slot grain % gtesPerGt; with the defaults
  // grain 3 is table 0 slot 3, at byte 2 * 512 + 12 = 1036.
  for (const auto& [grain, data] : grains) {
    Bytes stored = data;
    // A compressed grain is stored as a 12-byte marker, holding its first sector as 64 bits and
    // the deflated length as 32 bits, followed by the deflated bytes; that whole length sets the
    // sectors it uses.
    if (compressed) {
      Bytes marker(12);
      putLe64(marker, 0, grain * grainSize);
      const Bytes packed = deflate(data);
      putLe32(marker, 8, static_cast<std::uint32_t>(packed.size()));
      marker.insert(marker.end(), packed.begin(), packed.end());
      stored = marker;
    }
    place(out, next * 512, stored);
    putLe32(out, (gtAt + grain / gtesPerGt * gtSectors) * 512 + (grain % gtesPerGt) * 4,
            static_cast<std::uint32_t>(next));
    // Advances by whole sectors so each grain starts on a sector boundary; a plain 4096-byte grain
    // moves next by 8.
    next += sectorsFor(stored.size());
  }
  // Raw entries replace those just written and may point at sectors where nothing was placed.
  for (const auto& [grain, entry] : grainEntryOverride)
    putLe32(out, (gtAt + grain / gtesPerGt * gtSectors) * 512 + (grain % gtesPerGt) * 4, entry);
  // Pads the last grain's partial sector with zeros.
  out.resize(next * 512);
  // Appends three sectors; only the middle one is filled, with the header copy holding gdAt, and
  // the first and last stay zero.
  if (gdInFooter) {
    Bytes tail(3 * 512);  // footer marker, footer, end-of-stream marker
    Bytes real(512);
    header(real, true);
    std::copy(real.begin(), real.end(), tail.begin() + 512);
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

// Joins a fixed preamble, each extent line followed by a newline, and a fixed disk database
// section; createType goes between quotes as given.
std::string vmdkDescriptorText(const std::string& createType,
                               const std::vector<std::string>& extentLines) {
  std::string text =
      "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"" +
      createType + "\"\n\n# Extent description\n";
  for (const auto& line : extentLines) text += line + "\n";
  text +=
      "\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = \"4\"\nddb.geometry.cylinders = "
      "\"8\"\n"
      "ddb.geometry.heads = \"16\"\nddb.geometry.sectors = \"63\"\nddb.adapterType = \"ide\"\n";
  return text;
}

// Sets the big-endian fields of a 512-byte footer, with both size fields at 40 and 48 taking
// currentSize; every byte not set here stays zero.
Bytes vhdFooter(std::uint64_t currentSize, std::uint32_t diskType, std::uint64_t dataOffset) {
  Bytes f(512);
  putText(f, 0, "conectix");
  putBe32(f, 8, 2);
  putBe32(f, 12, 0x00010000);
  putBe64(f, 16, dataOffset);
  putBe64(f, 40, currentSize);
  putBe64(f, 48, currentSize);
  putBe16(f, 56, 100);
  f[58] = std::byte{16};
  f[59] = std::byte{63};
  putBe32(f, 60, diskType);
  return f;
}

Bytes DynamicVhdBuilder::build() const {
  // Worked layout with the defaults: the 4-entry table takes one sector at 1536, so the first
  // bitmap lands at sector 4 and its data at 5; a 2 MiB block adds 1 + 4096 sectors, putting the
  // next bitmap at sector 4101.
  Bytes footer = vhdFooter(currentSize, diskType, 512);
  // The id is filled before the footer is copied to the front, so the leading and trailing copies
  // match.
  std::fill_n(footer.begin() + 68, 16, std::byte{uniqueId});
  Bytes out = footer;
  Bytes header(1024);
  putText(header, 0, "cxsparse");
  putBe64(header, 8, ~std::uint64_t{0});
  putBe64(header, 16, 1536);
  putBe32(header, 24, 0x00010000);
  putBe32(header, 28, tableEntries);
  putBe32(header, 32, blockBytes);
  std::fill_n(header.begin() + 40, 16, std::byte{parentUniqueId});
  // Stored as big-endian UTF-16 units from byte 64, at most 256 units; a longer name is cut.
  for (std::size_t i = 0; i < parentName.size() && i < 256; ++i)
    putBe16(header, 64 + 2 * i, parentName[i]);
  const std::uint64_t tableBytes = (std::uint64_t{tableEntries} * 4 + 511) / 512 * 512;
  // Table entries for blocks that are not set stay all-ones bytes.
  Bytes table(tableBytes, std::byte{0xFF});
  std::uint64_t next = (1536 + tableBytes) / 512;
  for (const auto& [index, bytes] : blocks) {
    putBe32(table, index * 4, static_cast<std::uint32_t>(next));
    const auto own = bitmaps.find(index);
    // A block without its own bitmap gets a sector of 0xFF.
    place(out, next * 512, own != bitmaps.end() ? own->second : Bytes(512, std::byte{0xFF}));
    place(out, next * 512 + 512, bytes);
    next += 1 + sectorsFor(bytes.size());
  }
  // Table and header are placed only now, because the loop above fills table entries and the
  // locator step below still edits the header.
  place(out, 1536, table);
  // The locator path goes as little-endian UTF-16 into the sector after the last block; the header
  // entry at 576 records its tag, a space of 512, its byte length and its byte offset, and one
  // sector is reserved.
  if (!relativeLocator.empty()) {
    Bytes path(relativeLocator.size() * 2);
    for (std::size_t i = 0; i < relativeLocator.size(); ++i)
      putLe16(path, 2 * i, relativeLocator[i]);
    putText(header, 576, "W2ru");
    putBe32(header, 576 + 4, 512);
    putBe32(header, 576 + 8, static_cast<std::uint32_t>(path.size()));
    putBe64(header, 576 + 16, next * 512);
    place(out, next * 512, path);
    ++next;
  }
  place(out, 512, header);
  // Ends the file on the last used sector, followed by the trailing footer copy.
  out.resize(next * 512);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

Bytes VdiBuilder::build() const {
  // Worked layout with the defaults: 4 MiB in 1 MiB blocks gives blockCount 4, and the 16-byte map
  // at 0x200 rounds data up to 1024; blocks 3 and 1 are stored in index order, so they map to
  // slots 1 and 0.
  const std::uint32_t blockCount =
      static_cast<std::uint32_t>((diskBytes + blockBytes - 1) / blockBytes);
  Bytes out(512);
  putText(out, 0, "<<< Oracle VM VirtualBox Disk Image >>>\n");
  putLe32(out, 0x40, 0xBEDA107F);
  putLe32(out, 0x44, 0x00010001);
  putLe32(out, 0x48, 0x180);
  putLe32(out, 0x4C, 1);
  const std::uint32_t mapAt = 0x200;
  const std::uint32_t dataAt =
      static_cast<std::uint32_t>((mapAt + blockCount * 4 + 511) / 512 * 512);
  putLe32(out, 0x154, mapAt);
  putLe32(out, 0x158, dataAt);
  putLe32(out, 0x168, 512);
  putLe64(out, 0x170, diskBytes);
  putLe32(out, 0x178, blockBytes);
  putLe32(out, 0x180, blockCount);
  // The allocated count is at least 1 even when no blocks are stored.
  putLe32(out, 0x184, static_cast<std::uint32_t>(std::max<std::size_t>(blocks.size(), 1)));
  out.resize(dataAt);
  // Every entry starts as all-ones; stored blocks then get their slot number, not a byte offset.
  for (std::uint32_t i = 0; i < blockCount; ++i) putLe32(out, mapAt + i * 4, 0xFFFFFFFF);
  std::uint32_t stored = 0;
  for (const auto& [index, bytes] : blocks) {
    putLe32(out, mapAt + index * 4, stored);
    place(out, dataAt + std::uint64_t{stored} * blockBytes, bytes);
    ++stored;
  }
  for (const auto& [index, entry] : mapOverride) putLe32(out, mapAt + index * 4, entry);
  // The image ends right after the last stored block.
  out.resize(dataAt + std::uint64_t{stored} * blockBytes);
  return out;
}

}  // namespace talvix::test
