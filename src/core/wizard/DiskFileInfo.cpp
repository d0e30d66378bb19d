/*
 * Examines a chosen file in steps, returning what it has learned as soon as one step fails:
 * existence, not-a-disk text, detected kind, a reader, any open error, then the container name and
 * file information.
 */
#include "wizard/DiskFileInfo.h"

namespace talvix {

ChosenDiskFile examineDiskFile(const std::filesystem::path& path) {
  ChosenDiskFile chosen;
  std::error_code ec;
  chosen.exists = std::filesystem::exists(path, ec);
  if (!chosen.exists) return chosen;
  chosen.notADisk = notADisk(path);
  if (!chosen.notADisk.empty()) return chosen;
  chosen.detected = detectDiskChoice(path);
  chosen.kind = chosen.detected.diskKind;
  auto reader = makeDiskReader(chosen.detected);
  if (!reader) return chosen;
  if (!reader->open(path)) {
    chosen.openError = reader->error().text;
    return chosen;
  }
  const DiskInfo info = reader->info();
  chosen.container = info.kind;
  chosen.note = info.note;
  // Walks up the snapshot chain: the first parent is appended as ", a snapshot of <name>", each
  // further one as " of <name>".
  for (const readWriteInterface* r = reader.get(); r->parent() != nullptr; r = r->parent())
    chosen.container.append(r == reader.get() ? ", a snapshot of " : " of ")
        .append(r->parentPath().filename().string());
  // A sparse extent without an embedded descriptor has no version or geometry to show.
  if (info.formatVersion.empty()) return chosen;
  // Integer MiB: 4194304 sectors x 512 / 1048576 gives "2048 MB".
  chosen.info =
      DiskFileInfo{info.formatVersion, std::to_string(info.sectors * 512 / (1024 * 1024)) + " MB",
                   info.sectorsPerTrack, info.heads, info.cylinders};
  return chosen;
}

}  // namespace talvix
