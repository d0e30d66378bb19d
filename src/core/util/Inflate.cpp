#include "util/Inflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#ifdef TALVIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace talvix {
namespace {

InflateResult inflateWithZlib(std::span<const std::byte> in, std::span<std::byte> out,
                              bool zlibWrapped) {
  z_stream stream{};
  if (inflateInit2(&stream, zlibWrapped ? 15 : -15) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const InflateResult result{out.size() - stream.avail_out, status == Z_STREAM_END};
  inflateEnd(&stream);
  return result;
}

}  // namespace

InflateResult inflateInto(std::span<const std::byte> in, std::span<std::byte> out,
                          bool zlibWrapped) {
#ifdef TALVIX_HAVE_LIBDEFLATE
  // One decompressor per thread: it holds no stream state between calls.
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor decompressor;
  if (decompressor.d) {
    std::size_t produced = 0;
    const auto status = zlibWrapped
                            ? libdeflate_zlib_decompress(decompressor.d, in.data(), in.size(),
                                                         out.data(), out.size(), &produced)
                            : libdeflate_deflate_decompress(decompressor.d, in.data(), in.size(),
                                                            out.data(), out.size(), &produced);
    if (status == LIBDEFLATE_SUCCESS) return {produced, true};
    // What a failed attempt left in the output is not data.
    std::fill(out.begin(), out.end(), std::byte{0});
  }
#endif
  return inflateWithZlib(in, out, zlibWrapped);
}

void InflateBatch::inflateAll(bool zlibWrapped) {
  // Helpers are detached and hold only this shared count: on a busy machine a helper may be
  // scheduled late, and the caller then inflates everything itself instead of waiting for it.
  // The caller waits only for units a helper has taken.
  struct Progress {
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> done = 0;
  };
  const auto progress = std::make_shared<Progress>();
  const std::size_t count = units.size();
  const auto work = [progress, count, this, zlibWrapped] {
    for (std::size_t i = progress->next++; i < count; i = progress->next++) {
      Unit& unit = units[i];
      unit.result = inflateInto(unit.packed, unit.target, zlibWrapped);
      std::fill(unit.target.begin() + static_cast<std::ptrdiff_t>(unit.result.produced),
                unit.target.end(), std::byte{0});
      progress->done.fetch_add(1);
      progress->done.notify_all();
    }
  };
  const std::size_t helpers =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count) - 1;
  try {
    for (std::size_t t = 0; t < helpers; ++t) std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the caller inflates alone.
  }
  work();
  for (std::size_t d = progress->done.load(); d < count; d = progress->done.load())
    progress->done.wait(d);
}

InflateBatch::Unit* InflateBatch::find(std::uint64_t index) {
  const auto it = std::lower_bound(units.begin(), units.end(), index,
                                   [](const Unit& u, std::uint64_t i) { return u.index < i; });
  return it != units.end() && it->index == index ? &*it : nullptr;
}

}  // namespace talvix
