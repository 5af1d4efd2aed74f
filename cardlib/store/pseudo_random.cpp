#include "cardlib/store/pseudo_random.hpp"

#include <ctime>

#include "platform/random_bytes.hpp"

namespace cardlib {

PseudoRandom PseudoRandom::FromTime() { return PseudoRandom(static_cast<uint32_t>(std::time(nullptr))); }

PseudoRandom PseudoRandom::FromSystem() {
  PseudoRandom random = FromTime();
  random.from_system_ = true;
  return random;
}

uint32_t PseudoRandom::Next() {
  state_ = state_ * 1103515245u + 12345u;
  return (state_ >> 16) & 0x7FFF;
}

GenerationId NewGenerationId(PseudoRandom& random) {
  GenerationId id;
  if (random.from_system() && platform::SystemRandomBytes(id)) return id;
  for (auto& byte : id) byte = static_cast<uint8_t>(random.Next());
  return id;
}

}  // namespace cardlib
