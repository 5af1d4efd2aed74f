#pragma once
// The card as a host sees it through the library's raw read exports: a read condition, one
// block, then the watch status polled until the card is ready again, as the library does for
// its own ranges. Read-only; the host supplies the three calls and the connection.
#include <cstdint>
#include <span>

#include "cardlib/store/card_port.hpp"

namespace cardlib {

class RawReadsCardPort : public CardPort {
 public:
  bool ReadCardRange(uint32_t address, std::span<uint8_t> out) final;
  bool WriteCardRange(uint32_t, std::span<const uint8_t>) final { return false; }
  bool ReadCID(std::span<uint8_t, kCidSize>) final { return false; }
  uint32_t ReadCardCapacity() final { return 0; }
  bool IsConnected() const final { return true; }

 protected:
  // Each true when the library took the call.
  virtual bool SetReadCondition(uint32_t address, uint32_t length) = 0;
  virtual bool ReadSingleBlock(uint8_t* out, uint32_t length, uint32_t* read) = 0;
  virtual bool GetWatchStatus(uint32_t* status) = 0;
};

}  // namespace cardlib
