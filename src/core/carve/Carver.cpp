#include "carve/Carver.h"

#include <cstdio>

namespace talvix {

std::string CarveCategory::text() const {
  char count_[32];
  std::snprintf(count_, sizeof count_, " (%lld)", static_cast<long long>(count));
  std::string out = name;
  out += count_;
  return out;
}

myJpg::WindowMatch myJpg::matchWindow(std::span<const std::byte> /*window*/) const {
  return {};
}

CarveResult myJpg::carve(readWriteInterface& /*reader*/, std::int64_t /*volumeBytes*/,
                         const CarveFeedback& /*feedback*/, const CarveOptions& /*options*/) {
  return {};
}

SaveReport saveFoundFiles(readWriteInterface& /*reader*/, const myJpg& /*engine*/,
                          std::span<const std::size_t> /*chosen*/,
                          const std::filesystem::path& /*outputFolder*/,
                          const SaveTargets& /*targets*/, bool /*byCategory*/) {
  return {};
}

}  // namespace talvix
