#pragma once
// Reading files that come from outside the program: card images, card files, patterns,
// registries, settings. Opening never blocks (a FIFO without a writer, a terminal), only the
// kinds of file the caller names are read, and no read goes past the most bytes the kind can
// hold, so /dev/zero or a runaway file cannot grow memory. Every message names the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The kinds of file a caller accepts, as bits.
enum FileKinds : unsigned {
  kRegularFile = 1u << 0,
  kBlockDevice = 1u << 1,  // a card in a card reader
};

struct FileRule {
  const char* what = "file";    // the kind in messages: "card image", "pattern text"
  uint64_t limit = 0;           // the most bytes a file of this kind can hold
  unsigned kinds = kRegularFile;
};

enum class FileFault {
  None,
  NotFound,      // no such file, or a folder on the way is missing
  AccessDenied,
  Folder,        // a folder where a file was wanted
  WrongKind,     // a FIFO, socket, character device, or a kind the rule does not take
  TooLarge,      // more bytes than the rule's limit
  ReadFailed,    // the system could not open, size or read it
};

// An open file of an accepted kind, no larger than the rule's limit, read by offset.
class BoundedFile {
 public:
  BoundedFile(const std::filesystem::path& path, const FileRule& rule);
  ~BoundedFile();
  BoundedFile(BoundedFile&& other) noexcept;
  BoundedFile& operator=(BoundedFile&& other) noexcept;
  BoundedFile(const BoundedFile&) = delete;
  BoundedFile& operator=(const BoundedFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Why the file is not open, or why the last read failed; error() names the file.
  FileFault fault() const { return fault_; }
  const std::string& error() const { return error_; }
  uint64_t size() const { return size_; }
  bool is_block_device() const { return block_device_; }

  // Exactly into.size() bytes from `offset`; false, with error(), when they are not all there.
  bool ReadAt(uint64_t offset, std::span<uint8_t> into);
  // Every byte up to the end, still within the limit if the file grew since it was opened.
  std::optional<std::vector<uint8_t>> ReadAll();

 private:
  void Open(const std::filesystem::path& path, const FileRule& rule);
  void Fail(FileFault fault, std::string message);
  void Close();

  std::string name_;
  std::string what_;
  uint64_t limit_ = 0;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool block_device_ = false;
  FileFault fault_ = FileFault::None;
  std::string error_;
};

struct FileBytes {
  std::vector<uint8_t> bytes;
  FileFault fault = FileFault::None;
  std::string error;  // names the file; empty when read
  explicit operator bool() const { return fault == FileFault::None; }
};

// The whole file, when it is of an accepted kind and within the limit. A file that grows while
// it is read is refused rather than cut.
FileBytes ReadBoundedFile(const std::filesystem::path& path, const FileRule& rule);

}  // namespace platform
