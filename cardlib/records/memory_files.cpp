/*
 * Keeps files in a map from path to entry, so that code using the port can run without a disk.
 * Tests set the scene by putting and removing entries, and a countdown makes the next replaces
 * fail. Paths are compared as spelled, without resolving them, so a test must use the same
 * spelling as the code it runs.
 */
#include <algorithm>

#include "cardlib/records/file_port.hpp"

namespace cardlib {

void MemoryFiles::Put(const std::filesystem::path& path, std::vector<uint8_t> bytes) {
  files_[path] = Entry{true, std::move(bytes)};
}

void MemoryFiles::PutNotRegular(const std::filesystem::path& path) { files_[path] = Entry{false, {}}; }

void MemoryFiles::Remove(const std::filesystem::path& path) { files_.erase(path); }

bool MemoryFiles::Exists(const std::filesystem::path& path) const { return files_.count(path) != 0; }

const std::vector<uint8_t>& MemoryFiles::Bytes(const std::filesystem::path& path) const {
  // Static, so that the reference returned for a missing file stays valid after the call.
  static const std::vector<uint8_t> kNone;
  const auto it = files_.find(path);
  return it == files_.end() ? kNone : it->second.bytes;
}

FileRead MemoryFiles::Read(const std::filesystem::path& path, size_t limit, const char* what) {
  FileRead read;
  const auto it = files_.find(path);
  if (it == files_.end()) {
    read.status = FileReadStatus::Missing;
    read.error = "cannot open " + path.string() + ": No such file or directory";
    return read;
  }
  if (!it->second.regular) {
    read.status = FileReadStatus::NotRegular;
    read.error = path.string() + " is not a regular file, not a " + what;
    return read;
  }
  const auto& bytes = it->second.bytes;
  read.status = FileReadStatus::Ok;
  read.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(limit, bytes.size())));
  return read;
}

bool MemoryFiles::Replace(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) {
  // Failed attempts are counted too. The failure branch returns before files_ is touched, which
  // keeps the old contents.
  ++replaces_;
  if (failing_replaces_ > 0) {
    --failing_replaces_;
    error = "cannot write \"" + path.string() + "\": No space left on device";
    return false;
  }
  files_[path] = Entry{true, std::vector<uint8_t>(bytes.begin(), bytes.end())};
  return true;
}

}  // namespace cardlib
