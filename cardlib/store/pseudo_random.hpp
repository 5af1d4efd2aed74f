#pragma once
// The library's generator of generation IDs. The library draws each ID from the operating
// system's random source, so that commands started in the same second (each loading the library
// afresh) never write the same ID over different directories; tests seed a generator instead,
// and a generation ID then takes the low 8 bits of 16 of its values.
#include <cstdint>

#include "cardlib/layout/card_layout.hpp"

namespace cardlib {

class PseudoRandom {
 public:
  explicit PseudoRandom(uint32_t seed) : state_(seed) {}
  // Seeded from the current time in seconds.
  static PseudoRandom FromTime();
  // Generation IDs from the system's random source; the time-seeded values only when the
  // source fails.
  static PseudoRandom FromSystem();
  // 0 to 32767.
  uint32_t Next();
  bool from_system() const { return from_system_; }

 private:
  uint32_t state_;
  bool from_system_ = false;
};

GenerationId NewGenerationId(PseudoRandom& random);

}  // namespace cardlib
