// The card library's files on the disk, through the platform's bounded reader and whole-file
// replace.
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "cardlib/records/file_port.hpp"
#include "platform/bounded_file.hpp"
#include "platform/folders.hpp"
#include "platform/owner_lock.hpp"
#include "platform/replace_file.hpp"

namespace cardlib {
namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

FileRead DiskFiles::Read(const std::filesystem::path& path, size_t limit, const char* what) {
  FileRead read;
  // Any size is accepted (only the first `limit` bytes are read); a FIFO or device is refused
  // without waiting.
  const platform::FileRule rule{what, std::numeric_limits<uint64_t>::max(), platform::kRegularFile};
  platform::BoundedFile file(path, rule);
  if (!file.is_open()) {
    switch (file.fault()) {
      case platform::FileFault::NotFound: read.status = FileReadStatus::Missing; break;
      case platform::FileFault::Folder:
      case platform::FileFault::WrongKind: read.status = FileReadStatus::NotRegular; break;
      default: read.status = FileReadStatus::Failed; break;
    }
    read.error = file.error();
    return read;
  }
  read.bytes.resize(static_cast<size_t>(std::min<uint64_t>(file.size(), limit)));
  if (!file.ReadAt(0, read.bytes)) {
    read.status = FileReadStatus::Failed;
    read.error = file.error();
    read.bytes.clear();
    return read;
  }
  read.status = FileReadStatus::Ok;
  return read;
}

bool DiskFiles::Replace(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!platform::EnsureFolder(folder)) {
    error = "cannot create the folder " + Quoted(folder) + " for " + Quoted(path);
    return false;
  }
  const platform::ReplaceResult replaced = platform::ReplaceFile(path, bytes);
  if (!replaced.ok) error = replaced.error;
  return replaced.ok;
}

std::shared_ptr<void> DiskFiles::LockForUpdate(const std::filesystem::path& path, uint32_t wait_ms,
                                               std::string& holder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // The folder is locked rather than the file, which a save replaces, and no lock file is left.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  platform::EnsureFolder(folder);
  for (;;) {
    auto held = platform::OwnerLock::TryTakeFolder(folder, holder);
    if (held) return held;
    // A folder that cannot be opened gets no lock: a save there fails on its own.
    if (holder.empty()) return std::make_shared<int>(0);
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace cardlib
