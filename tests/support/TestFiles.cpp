/*
 * Test helpers for files and bytes: a self-removing temporary folder, whole-file read and write,
 * byte builders with little- and big-endian field writers, and a scope object that makes container
 * file reads fail over a chosen range. ReadErrorsAt swaps ContainerFile's read function for one
 * that consults file-scope globals, so a second live instance replaces the first one's range.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <stdexcept>

#include "disk/DiskReader.h"

namespace talvix::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "talvix-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder; failure throws.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors land in ec and are dropped, so the destructor does not throw.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes the text's raw bytes, with no newline translation.
void writeFile(const std::filesystem::path& path, std::string_view text) {
  writeFile(path, std::as_bytes(std::span(text.data(), text.size())));
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // file_size throws if the file is missing; the whole file is read in one call.
  Bytes bytes(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

Bytes bytes(std::initializer_list<unsigned> values) {
  Bytes b;
  for (unsigned v : values) b.push_back(std::byte{static_cast<std::uint8_t>(v)});
  return b;
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(size);
  // Keeps the top 8 bits of each 32-bit draw; the same seed gives the same bytes.
  for (auto& x : b) x = static_cast<std::byte>(gen() >> 24);
  return b;
}

namespace {
// Grows b as needed, then writes byte by byte; a 16-bit 0x1234 becomes 12 34 big-endian and 34 12
// little-endian.
template <typename T>
void put(Bytes& b, std::size_t offset, T v, bool big) {
  if (b.size() < offset + sizeof(T)) b.resize(offset + sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (big ? sizeof(T) - 1 - i : i);
    b[offset + i] = static_cast<std::byte>((v >> shift) & 0xFF);
  }
}
}  // namespace

void putLe16(Bytes& b, std::size_t o, std::uint16_t v) {
  put(b, o, v, false);
}
void putLe32(Bytes& b, std::size_t o, std::uint32_t v) {
  put(b, o, v, false);
}
void putLe64(Bytes& b, std::size_t o, std::uint64_t v) {
  put(b, o, v, false);
}
void putBe16(Bytes& b, std::size_t o, std::uint16_t v) {
  put(b, o, v, true);
}
void putBe32(Bytes& b, std::size_t o, std::uint32_t v) {
  put(b, o, v, true);
}
void putBe64(Bytes& b, std::size_t o, std::uint64_t v) {
  put(b, o, v, true);
}

void putText(Bytes& b, std::size_t offset, std::string_view text) {
  if (b.size() < offset + text.size()) b.resize(offset + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) b[offset + i] = static_cast<std::byte>(text[i]);
}

namespace {

// The bad range and the read function it displaced, shared with the replacement below.
std::uint64_t badFirst = 0, badEnd = 0;
ContainerFile::ReadFunction healthyRead = nullptr;

// With bad bytes [4096, 8192), a 4096-byte read at 2048 is cut to 2048 bytes, one at 6000 fails
// with EIO, and one at 8192 passes through.
ssize_t readWithBadSectors(int fd, void* buffer, std::size_t bytes, off_t offset) {
  const auto at = static_cast<std::uint64_t>(offset);
  if (at >= badFirst && at < badEnd) {
    errno = EIO;
    return -1;
  }
  if (at < badFirst && at + bytes > badFirst) bytes = static_cast<std::size_t>(badFirst - at);
  return healthyRead(fd, buffer, bytes, offset);
}

}  // namespace

ReadErrorsAt::ReadErrorsAt(std::uint64_t fileOffset, std::uint64_t bytes) {
  badFirst = fileOffset;
  badEnd = fileOffset + bytes;
  // Keeps the displaced function so the destructor can put it back.
  healthyRead = ContainerFile::replaceReadFunction(readWithBadSectors);
}

ReadErrorsAt::~ReadErrorsAt() {
  ContainerFile::replaceReadFunction(healthyRead);
}

Bytes readDiskAt(readWriteInterface& reader, std::int64_t at, std::size_t bytes) {
  // Prefilled with 0xAA so bytes the reader leaves untouched show up; EXPECT records failures
  // without stopping, so the buffer is still returned.
  Bytes out(bytes, std::byte{0xAA});
  EXPECT_TRUE(reader.seek(at));
  EXPECT_TRUE(reader.read(out.data(), out.size()));
  return out;
}

std::filesystem::path fixtureDir() {
  // Paths set by the build as macros.
  return TALVIX_FIXTURE_DIR;
}
std::filesystem::path sourceDir() {
  return TALVIX_SOURCE_DIR;
}

}  // namespace talvix::test
