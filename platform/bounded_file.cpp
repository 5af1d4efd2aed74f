#include "platform/bounded_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/bounded_file_system.hpp"

namespace platform {
namespace bounded_file_system {

// "a card image", "an emulator card file".
std::string WithArticle(const std::string& what) {
  // The empty check is needed because strchr also finds the terminating zero, which would give an
  // empty word "an".
  const bool vowel = !what.empty() && std::strchr("aeiou", what[0]) != nullptr;
  return (vowel ? "an " : "a ") + what;
}

Opened Refused(int fd, FileFault fault, std::string message) {
  Close(fd);
  Opened refused;
  refused.fault = fault;
  refused.error = std::move(message);
  return refused;
}

}  // namespace bounded_file_system

namespace {

namespace sys = bounded_file_system;

std::string TooLarge(const std::string& name, const std::string& holds, const FileRule& rule) {
  return name + " holds " + holds + ", more than " + sys::WithArticle(rule.what) + " can hold (at most " +
         std::to_string(rule.limit) + " bytes)";
}

}  // namespace

// Does not report failure by itself; is_open tells. The names are set before Open because its
// messages use them.
BoundedFile::BoundedFile(const std::filesystem::path& path, const FileRule& rule)
    : name_(path.string()), what_(rule.what), limit_(rule.limit) {
  Open(path, rule);
}

void BoundedFile::Open(const std::filesystem::path& path, const FileRule& rule) {
  sys::Opened opened = sys::Open(path, rule, name_);
  if (opened.fd < 0) return Fail(opened.fault, std::move(opened.error));
  fd_ = opened.fd;
  size_ = opened.size;
  block_device_ = opened.block_device;
  if (size_ > rule.limit) return Fail(FileFault::TooLarge, TooLarge(name_, std::to_string(size_) + " bytes", rule));
}

BoundedFile::~BoundedFile() { Close(); }

// The source is left with -1, so just one of the two objects closes the descriptor.
BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : name_(std::move(other.name_)),
      what_(std::move(other.what_)),
      limit_(other.limit_),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      block_device_(other.block_device_),
      fault_(other.fault_),
      error_(std::move(other.error_)) {}

BoundedFile& BoundedFile::operator=(BoundedFile&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    what_ = std::move(other.what_);
    limit_ = other.limit_;
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    block_device_ = other.block_device_;
    fault_ = other.fault_;
    error_ = std::move(other.error_);
  }
  return *this;
}

void BoundedFile::Close() {
  sys::Close(fd_);
  fd_ = -1;
}

// Used for failures while opening, which end the object's use. Read failures set the fault
// directly and leave the file open for another try.
void BoundedFile::Fail(FileFault fault, std::string message) {
  Close();
  size_ = 0;
  fault_ = fault;
  error_ = std::move(message);
}

bool BoundedFile::ReadAt(uint64_t offset, std::span<uint8_t> into) {
  if (fd_ < 0) {
    if (error_.empty()) error_ = name_ + " is not open";
    return false;
  }
  if (offset > size_ || into.size() > size_ - offset) {
    fault_ = FileFault::ReadFailed;
    error_ = "cannot read " + name_ + ": it ends at byte " + std::to_string(size_) + ", before byte " +
             std::to_string(offset + into.size());
    return false;
  }
  size_t done = 0;
  while (done < into.size()) {
    std::string reason;
    const int64_t n = sys::ReadSome(fd_, offset + done, into.data() + done, into.size() - done, reason);
    if (n < 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": " + reason;
      return false;
    }
    if (n == 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": it ended at byte " + std::to_string(offset + done) + ", shorter than its size";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  fault_ = FileFault::None;
  error_.clear();
  return true;
}

std::optional<std::vector<uint8_t>> BoundedFile::ReadAll() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = name_ + " is not open";
    return std::nullopt;
  }
  // One byte past the limit shows a file that kept growing (or a device without end).
  const uint64_t most = limit_ < UINT64_MAX ? limit_ + 1 : limit_;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size_, limit_) + 1));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > limit_) {
        fault_ = FileFault::TooLarge;
        error_ = TooLarge(name_, "more than " + std::to_string(limit_) + " bytes", FileRule{what_.c_str(), limit_});
        return std::nullopt;
      }
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(most, uint64_t{bytes.size()} * 2)));
    }
    std::string reason;
    const int64_t n = sys::ReadSome(fd_, done, bytes.data() + done, bytes.size() - done, reason);
    if (n < 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": " + reason;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  fault_ = FileFault::None;
  error_.clear();
  return bytes;
}

// Gives either the bytes or a fault with its message. The file is closed on return either way.
FileBytes ReadBoundedFile(const std::filesystem::path& path, const FileRule& rule) {
  FileBytes result;
  BoundedFile file(path, rule);
  if (file.is_open()) {
    if (auto bytes = file.ReadAll()) {
      result.bytes = std::move(*bytes);
      return result;
    }
  }
  // Reached both when the open was refused and when reading failed; the file object holds the
  // reason in either case.
  result.fault = file.fault();
  result.error = file.error();
  return result;
}

}  // namespace platform
