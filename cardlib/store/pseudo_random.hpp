#pragma once
// The library's pseudo-random generator: seeded once (from the time when the library loads,
// with a fixed seed in tests); a generation ID takes the low 8 bits of 16 of its values.
#include <cstdint>

#include "cardlib/layout/card_layout.hpp"

namespace cardlib {

class PseudoRandom {
 public:
  explicit PseudoRandom(uint32_t seed) : state_(seed) {}
  // Seeded from the current time in seconds.
  static PseudoRandom FromTime();
  // 0 to 32767.
  uint32_t Next();

 private:
  uint32_t state_;
};

GenerationId NewGenerationId(PseudoRandom& random);

}  // namespace cardlib
