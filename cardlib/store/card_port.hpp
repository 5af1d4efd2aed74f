#pragma once
// What the song store and the identity check need from the card in the dock. The card access
// layer implements it over a device state; MemoryCard implements it over a byte vector.
#include <cstdint>
#include <span>

#include "cardlib/layout/card_registers.hpp"

namespace cardlib {

class CardPort {
 public:
  virtual ~CardPort() = default;
  // A byte range of the card, as one transfer.
  virtual bool ReadCardRange(uint32_t address, std::span<uint8_t> out) = 0;
  virtual bool WriteCardRange(uint32_t address, std::span<const uint8_t> data) = 0;
  virtual bool ReadCID(std::span<uint8_t, kCidSize> cid) = 0;
  // The card's size in bytes from its CSD; 0 when it cannot be read.
  virtual uint32_t ReadCardCapacity() = 0;
  // The device state's connected flag.
  virtual bool IsConnected() const = 0;
  // Runs the connection dialog (which reports its own failure); true when it ended with OK.
  virtual bool Connect() = 0;
  // Ends the card connection: connected flag 0 and IOCTL_DOCK_DISCONNECT; the request's result.
  virtual bool Disconnect() = 0;
};

}  // namespace cardlib
