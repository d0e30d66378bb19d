#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "browser/TextFormats.h"
#include "fs/EntrySource.h"
#include "util/ByteSink.h"

namespace talvix::fuzz {

// Takes up to 1 MiB of a stream: a hostile entry may claim terabytes.
struct CappedSink : ByteSink {
  std::uint64_t taken = 0;
  bool write(std::span<const std::byte> bytes) override {
    taken += bytes.size();
    return taken <= (1u << 20);
  }
  bool zeros(std::uint64_t count) override {
    taken += count;
    return taken <= (1u << 20);
  }
};

// Every entry of a scanned volume as the browser and the save walk meet it: its column
// texts, its content and its named streams.
inline void readEverything(EntrySource& source) {
  ChainWalk walk;
  std::vector<EntryId> pending{kNoEntry};
  while (!pending.empty()) {
    const EntryId folder = pending.back();
    pending.pop_back();
    walk.children(source, folder, [&](EntryId c) {
      columnTexts(source.details(c));
      if (source.isFolder(c)) pending.push_back(c);
      CappedSink sink;
      source.readContent(c, sink);
      for (const std::string& stream : source.streamNames(c)) {
        CappedSink streamSink;
        source.readStream(c, stream, streamSink);
      }
      return true;
    });
  }
}

}  // namespace talvix::fuzz
