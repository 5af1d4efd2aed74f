#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bounded_file_system.hpp"

namespace platform::bounded_file_system {
namespace {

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

}  // namespace

Opened Open(const std::filesystem::path& path, const FileRule& rule, const std::string& name) {
  Opened opened;
  const auto fail = [&](FileFault fault, std::string message) { return Refused(opened.fd, fault, std::move(message)); };
  const std::string not_it = ", not " + WithArticle(rule.what);
  // O_NONBLOCK: a FIFO without a writer or a terminal opens at once, to be refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A socket or a device without a driver fails to open (ENXIO); say what it is instead.
    struct stat st {};
    if (error != ENOENT && ::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return fail(FileFault::Folder, name + " is a folder" + not_it);
      if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return fail(FileFault::WrongKind, name + " is " + KindName(st.st_mode) + not_it);
    }
    return fail(FaultOfErrno(error), "cannot open " + name + ": " + std::strerror(error));
  }
  opened.fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(FileFault::ReadFailed, "cannot open " + name + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(FileFault::Folder, name + " is a folder" + not_it);
  const bool regular = S_ISREG(st.st_mode) && (rule.kinds & kRegularFile) != 0;
  const bool block = S_ISBLK(st.st_mode) && (rule.kinds & kBlockDevice) != 0;
  if (!regular && !block) return fail(FileFault::WrongKind, name + " is " + KindName(st.st_mode) + not_it);
  opened.block_device = block;
  if (regular) {
    opened.size = static_cast<uint64_t>(st.st_size);
  } else {
    // A block device shows its size only by seeking to its end.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return fail(FileFault::ReadFailed, "cannot find the size of " + name + ": " + std::strerror(errno));
    opened.size = static_cast<uint64_t>(end);
  }
  return opened;
}

int64_t ReadSome(int fd, uint64_t offset, uint8_t* into, size_t length, std::string& reason) {
  for (;;) {
    const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    reason = std::strerror(errno);
    return -1;
  }
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform::bounded_file_system
