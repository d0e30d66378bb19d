#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/DiskReader.h"
#include "util/Inflate.h"

namespace talvix {

// The qcow2 header (versions 2 and 3) with its extensions, decoded from the file's first
// cluster. docs/formats/qcow2-vhdx.md has the layout.
struct Qcow2Header {
  std::uint32_t version = 0;
  std::uint64_t backingNameOffset = 0;
  std::uint32_t backingNameBytes = 0;
  std::uint32_t clusterBits = 0;
  std::uint64_t diskBytes = 0;
  std::uint32_t encryption = 0;  // 0 none, 1 AES, 2 LUKS
  std::uint32_t l1Entries = 0;
  std::uint64_t l1Offset = 0;
  std::uint64_t incompatibleFeatures = 0;
  std::uint32_t headerBytes = 0;
  std::uint8_t compressionType = 0;  // 0 zlib (deflate), 1 zstd
  std::string backingFormat;         // from the header extension; may be empty
  bool encryptionExtension = false;
  bool externalDataExtension = false;

  static constexpr std::uint64_t kDirty = 1, kCorrupt = 2, kExternalData = 4, kCompressionType = 8,
                                 kExtendedL2 = 16;

  // Null when the bytes do not start with the qcow2 magic "QFI\xfb" or are too short for the
  // fixed fields; `bytes` is the file's start (the extensions lie in the first cluster).
  static std::optional<Qcow2Header> decode(std::span<const std::byte> bytes);
  // Why the image cannot be read (encrypted, external data file, unknown feature bits,
  // impossible geometry); empty when it can.
  std::string refusal() const;
};

// qcow2: the guest disk in clusters, found through a two-level table (L1 -> L2 -> cluster);
// clusters may be zlib-compressed or (version 3) marked as zeros; what the image does not hold
// reads from the backing file it names.
class FileReadSeekQcow2 : public readWriteInterface {
 public:
  bool openContainer(const std::filesystem::path& path) override;
  DiskInfo info() const override;
  std::optional<ParentLink> parentLink() const override;
  // A read of many compressed clusters inflates them on all cores first.
  bool readDisk(std::uint64_t diskOffset, std::span<std::byte> out) override;

 protected:
  Mapping mapAt(std::uint64_t diskOffset) override;
  void readCompressed(const Mapping& mapping, std::uint64_t diskOffset,
                      std::span<std::byte> out) override;

 private:
  // The L2 table at `offset`, as many entries as the file holds; null on an I/O error.
  const std::vector<std::uint64_t>* l2Table(std::uint64_t offset);
  void inflateCluster(std::uint64_t cluster, std::uint64_t entry);
  // A compressed cluster's deflate data; `failure` says why it is cut short.
  void fetchCluster(std::uint64_t entry, std::vector<std::byte>& packed, std::string& failure);
  // How many bytes of a cluster count as inflated, and (when not all) why the rest did not.
  std::size_t inflatedBytes(InflateResult result, const std::string& fetchFailure,
                            std::string& failure) const;
  void inflateAhead(std::uint64_t diskOffset, std::span<std::byte> out);

  Qcow2Header header_;
  std::string backingName_;
  std::uint64_t clusterBytes_ = 0;
  std::uint64_t l2Entries_ = 0;         // entries of one L2 table (a cluster of them)
  std::vector<std::uint64_t> l1Table_;  // the entries the file holds
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> l2Tables_;
  std::string tableError_;

  std::uint64_t cachedCluster_ = ~std::uint64_t{0};  // inflated cluster held in clusterBuffer_
  std::vector<std::byte> clusterBuffer_;
  std::size_t clusterInflated_ = 0;
  std::string clusterFailure_;
  std::vector<std::byte> compressedBuffer_;
  InflateBatch batch_;
};

}  // namespace talvix
