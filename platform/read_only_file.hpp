#pragma once
// A file opened only to read a few bytes at chosen offsets, as the song analysis reads its files:
// the start, the end and one header. Opening never blocks (a FIFO without a writer, a device)
// and never makes a terminal the controlling one; what the file is comes from Status().
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

struct ReadOnlyFileStatus {
  bool regular = false;  // a plain file (not a folder, pipe or device)
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970-01-01 00:00 UTC
};

class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  // Not open when the path cannot be opened for reading.
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool is_open() const { return handle_ >= 0; }
  std::optional<ReadOnlyFileStatus> Status() const;

  // The file will be read in a few small pieces far apart: a cold read then fetches only the
  // pages asked for, not the tens of kilobytes of read-ahead after them.
  void AdviseFewSmallReads() const;

  struct Read {
    size_t bytes = 0;    // how many came: short at the end of the file or on a failure
    unsigned calls = 0;  // reads the system was asked for
  };
  Read ReadAt(uint64_t offset, std::span<uint8_t> into) const;

 private:
  intptr_t handle_ = -1;
};

}  // namespace platform
