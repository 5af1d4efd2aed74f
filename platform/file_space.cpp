#include "platform/file_space.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace platform {

bool ReserveFileSpace(const std::filesystem::path& path, uint64_t size, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  // posix_fallocate returns the error number instead of setting errno.
  int result = 0;
  do {
    result = size == 0 ? 0 : ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (result == EINTR);
  ::close(fd);
  if (result != 0) {
    if (error != nullptr)
      *error = "cannot reserve " + std::to_string(size) + " bytes for " + path.string() + ": " + std::strerror(result);
    return false;
  }
  return true;
}

}  // namespace platform
