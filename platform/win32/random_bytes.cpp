#include "platform/random_bytes.hpp"

#include "platform/win32/system.hpp"

#include <bcrypt.h>

namespace platform {

// The system's preferred generator, as getrandom is elsewhere.
bool SystemRandomBytes(std::span<uint8_t> bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ULONG ask = static_cast<ULONG>(std::min<size_t>(bytes.size() - filled, size_t{1} << 20));
    if (::BCryptGenRandom(nullptr, bytes.data() + filled, ask, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    filled += ask;
  }
  return true;
}

}  // namespace platform
