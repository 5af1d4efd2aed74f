#pragma once
// The card library's files (the card record file, character pattern files) as a port, so that
// the song store and the identity check run over memory in tests. Reading is bounded and never
// waits: a FIFO or a device in a file's place is refused, not read. Writing replaces a file
// whole or leaves the old one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace cardlib {

enum class FileReadStatus { Ok, Missing, NotRegular, Failed };

struct FileRead {
  FileReadStatus status = FileReadStatus::Missing;
  std::vector<uint8_t> bytes;  // at most the limit asked for
  std::string error;           // why, naming the file, when not Ok
};

class FilePort {
 public:
  virtual ~FilePort() = default;
  // Up to `limit` bytes from the start of a regular file; `what` names the kind in messages.
  virtual FileRead Read(const std::filesystem::path& path, size_t limit, const char* what = "file") = 0;
  // Puts `bytes` in place of the file (creating its folder): afterwards the file holds either its
  // old contents or exactly these bytes. False, with `error` naming the file, when not written.
  virtual bool Replace(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) = 0;
  // Keeps other programs from checking or saving `path` while the result lives, waiting up to
  // `wait_ms` for one that does; null, with `holder` naming it, when it did not let go in time.
  virtual std::shared_ptr<void> LockForUpdate(const std::filesystem::path&, uint32_t, std::string&) {
    return std::make_shared<int>(0);
  }
};

// The disk: a file is written beside the old one, flushed to the disk and renamed over it; a
// FIFO, device or folder in the file's place is refused, never replaced.
class DiskFiles final : public FilePort {
 public:
  FileRead Read(const std::filesystem::path& path, size_t limit, const char* what = "file") override;
  bool Replace(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) override;
  std::shared_ptr<void> LockForUpdate(const std::filesystem::path& path, uint32_t wait_ms, std::string& holder) override;
};

// For tests: files in memory, with a path that is not a regular file and replaces that fail.
class MemoryFiles final : public FilePort {
 public:
  void Put(const std::filesystem::path& path, std::vector<uint8_t> bytes);
  void PutNotRegular(const std::filesystem::path& path);
  void Remove(const std::filesystem::path& path);
  bool Exists(const std::filesystem::path& path) const;
  const std::vector<uint8_t>& Bytes(const std::filesystem::path& path) const;  // empty when missing
  // The next `count` replaces fail and leave the file as it was.
  void FailReplaces(int count) { failing_replaces_ = count; }
  int replaces() const { return replaces_; }

  FileRead Read(const std::filesystem::path& path, size_t limit, const char* what = "file") override;
  bool Replace(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) override;

 private:
  struct Entry {
    bool regular = true;
    std::vector<uint8_t> bytes;
  };
  std::map<std::filesystem::path, Entry> files_;
  int failing_replaces_ = 0;
  int replaces_ = 0;
};

}  // namespace cardlib
