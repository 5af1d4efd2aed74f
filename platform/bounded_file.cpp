/*
 * Opens a file or block device only if its kind and size fit a rule, then reads it without ever
 * keeping more than the limit. Open does the checks once and leaves either a usable descriptor or
 * a fault with its message; ReadAt and ReadAll then work from that descriptor. Failures are
 * reported through the fault and error fields, so a caller looks there after a failed open or
 * read. ReadBoundedFile wraps the whole sequence for a single read.
 */
#include "platform/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// "a card image", "an emulator card file".
std::string WithArticle(const std::string& what) {
  // The empty check is needed because strchr also finds the terminating zero, which would give an
  // empty word "an".
  const bool vowel = !what.empty() && std::strchr("aeiou", what[0]) != nullptr;
  return (vowel ? "an " : "a ") + what;
}

FileFault FaultOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FileFault::NotFound;
    case EACCES:
    case EPERM:
      return FileFault::AccessDenied;
    case EISDIR:
      return FileFault::Folder;
    default:
      return FileFault::ReadFailed;
  }
}

const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISREG(mode)) return "a regular file";
  return "not a file";
}

// The size comes in as text because it is exact when found at opening, but only "more than" the
// limit when found while reading.
std::string TooLarge(const std::string& name, const std::string& holds, const FileRule& rule) {
  return name + " holds " + holds + ", more than " + WithArticle(rule.what) + " can hold (at most " +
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
  // O_NONBLOCK: a FIFO without a writer or a terminal opens at once, to be refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A socket or a device without a driver fails to open (ENXIO); say what it is instead.
    struct stat st {};
    // With ENOENT there is nothing to describe. A regular file or block device that exists but
    // will not open falls through to the errno message.
    if (error != ENOENT && ::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Fail(FileFault::Folder, name_ + " is a folder, not " + WithArticle(what_));
      if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return Fail(FileFault::WrongKind, name_ + " is " + KindName(st.st_mode) + ", not " + WithArticle(what_));
    }
    return Fail(FaultOfErrno(error), "cannot open " + name_ + ": " + std::strerror(error));
  }
  // Stored before the checks, so that Fail closes the descriptor on every refusal below.
  fd_ = fd;
  struct stat st {};
  // The message is built before Fail runs, so its close cannot change errno first.
  if (::fstat(fd_, &st) != 0) return Fail(FileFault::ReadFailed, "cannot open " + name_ + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Fail(FileFault::Folder, name_ + " is a folder, not " + WithArticle(what_));
  // The kind must be both what the file is and one the rule's bits allow; a regular file is
  // refused when only block devices are wanted.
  const bool regular = S_ISREG(st.st_mode) && (rule.kinds & kRegularFile) != 0;
  const bool block = S_ISBLK(st.st_mode) && (rule.kinds & kBlockDevice) != 0;
  if (!regular && !block) {
    return Fail(FileFault::WrongKind, name_ + " is " + KindName(st.st_mode) + ", not " + WithArticle(what_));
  }
  block_device_ = block;
  if (regular) {
    size_ = static_cast<uint64_t>(st.st_size);
  } else {
    // A block device shows its size only by seeking to its end.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    // The seek leaves the position at the end, which does no harm since all reads use pread with
    // their own offset.
    if (end < 0) return Fail(FileFault::ReadFailed, "cannot find the size of " + name_ + ": " + std::strerror(errno));
    size_ = static_cast<uint64_t>(end);
  }
  // A size equal to the limit is still accepted.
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
  if (fd_ >= 0) ::close(fd_);
  // Reset so that a second call, such as the destructor after Fail, does not close a number that
  // may since belong to another file.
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

// Fills the whole span or returns false; after a failure the span may be partly overwritten.
bool BoundedFile::ReadAt(uint64_t offset, std::span<uint8_t> into) {
  if (fd_ < 0) {
    // A message from a failed open is kept, since it says more than this one.
    if (error_.empty()) error_ = name_ + " is not open";
    return false;
  }
  // Subtracting after the first test avoids the overflow that offset + size could have: with size
  // 100, 20 bytes at 90 fail because 20 > 10.
  if (offset > size_ || into.size() > size_ - offset) {
    fault_ = FileFault::ReadFailed;
    error_ = "cannot read " + name_ + ": it ends at byte " + std::to_string(size_) + ", before byte " +
             std::to_string(offset + into.size());
    return false;
  }
  size_t done = 0;
  // One pread may return fewer bytes than asked for, so it repeats until the span is full.
  while (done < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": " + std::strerror(errno);
      return false;
    }
    // The file was cut short after its size was taken at opening.
    if (n == 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": it ended at byte " + std::to_string(offset + done) + ", shorter than its size";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A good read clears the fault of an earlier failed one.
  fault_ = FileFault::None;
  error_.clear();
  return true;
}

// Reads to the real end and treats the size from opening only as a first guess, since the file may
// have changed since then.
std::optional<std::vector<uint8_t>> BoundedFile::ReadAll() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = name_ + " is not open";
    return std::nullopt;
  }
  // One byte past the limit shows a file that kept growing (or a device without end).
  const uint64_t most = limit_ < UINT64_MAX ? limit_ + 1 : limit_;
  // The extra byte lets the end show without growing the buffer: for 100 bytes it holds 101, and
  // the second read returns 0.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size_, limit_) + 1));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > limit_) {
        fault_ = FileFault::TooLarge;
        error_ = TooLarge(name_, "more than " + std::to_string(limit_) + " bytes", FileRule{what_.c_str(), limit_});
        return std::nullopt;
      }
      // Doubles up to one past the limit: with limit 1000, a buffer of 101 grows to 202, 404, 808
      // and then 1001. Filling that last byte proves the file too large.
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(most, uint64_t{bytes.size()} * 2)));
    }
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // Cuts off the unused tail, so the result has exactly the bytes read.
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
