#pragma once
// A 128-bit class identifier in the system's four-part form.
#include <array>
#include <cstdint>

namespace platform {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
  bool operator==(const Guid&) const = default;
};

}  // namespace platform
