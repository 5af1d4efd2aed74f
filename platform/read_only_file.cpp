/*
 * Reads pieces of a file through one POSIX descriptor that the object owns. The constructor opens
 * it, a move hands it on and the destructor closes it; a negative handle means none, and each
 * method tests for that before its system call. Reads carry their own offset, so no file position
 * is shared between them.
 */
#include "platform/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  // Without O_NONBLOCK a FIFO with no writer would hang the caller here.
  handle_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::optional<ReadOnlyFileStatus> ReadOnlyFile::Status() const {
  struct stat st {};
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  ReadOnlyFileStatus status;
  status.regular = S_ISREG(st.st_mode);
  status.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  status.modified = static_cast<int64_t>(st.st_mtime);
  return status;
}

void ReadOnlyFile::AdviseFewSmallReads() const {
  if (handle_ >= 0) (void)::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_RANDOM);
}

ReadOnlyFile::Read ReadOnlyFile::ReadAt(uint64_t offset, std::span<uint8_t> into) const {
  Read read;
  if (handle_ < 0) return read;
  // A read may bring less than asked, so the loop goes on until the span is full. With 60 bytes
  // left and a span of 100 it can get 60, then 0: bytes 60, calls 2.
  while (read.bytes < into.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_), into.data() + read.bytes, into.size() - read.bytes,
                              static_cast<off_t>(offset + read.bytes));
    if (n < 0 && errno == EINTR) continue;
    ++read.calls;
    if (n <= 0) break;
    read.bytes += static_cast<size_t>(n);
  }
  return read;
}

}  // namespace platform
