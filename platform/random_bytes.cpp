/*
 * Asks getrandom again for whatever is still missing, since a call can return fewer bytes than
 * requested or be interrupted by a signal.
 */
#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool SystemRandomBytes(std::span<uint8_t> bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform
