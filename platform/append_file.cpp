/*
 * Appends text with one open, one write and one close, and hands back any failure as a message
 * that starts with the path.
 */
#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

AppendResult Fail(const std::filesystem::path& target, const std::string& what) { return {false, target.string() + ": " + what}; }

}  // namespace

AppendResult AppendToFile(const std::filesystem::path& target, std::string_view text) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) rather than waiting for one.
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved first, because the stat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(target, "is a folder, not a file");
    if (error == ENXIO) return Fail(target, "is a FIFO or device without a reader, not a file");
    return Fail(target, std::string("cannot be written: ") + std::strerror(error));
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the very file written to. A
  // FIFO with a reader opens without error and is refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(target, "is not a plain file");
  }
  int error = 0;
  // A short write is not continued; it is reported as a full disk, and the part written stays.
  const ssize_t n = ::write(fd, text.data(), text.size());
  if (n < 0) error = errno;
  else if (static_cast<size_t>(n) != text.size()) error = ENOSPC;
  // Closing can report a late write error, but an earlier error is kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return Fail(target, std::string("cannot be written: ") + std::strerror(error));
  return {true, {}};
}

}  // namespace platform
