#pragma once
// The song store's card port over a dock's device state: ranges, registers and the connection
// go through the card access layer; connecting runs the connection dialog.
#include <cstdint>
#include <span>

#include "cardlib/access/device_state.hpp"
#include "cardlib/store/card_port.hpp"

namespace cardlib {

class DeviceCardPort final : public CardPort {
 public:
  explicit DeviceCardPort(DeviceState& state) : state_(state) {}

  DeviceState& state() { return state_; }

  bool ReadCardRange(uint32_t address, std::span<uint8_t> out) override;
  bool WriteCardRange(uint32_t address, std::span<const uint8_t> data) override;
  bool ReadCID(std::span<uint8_t, kCidSize> cid) override;
  uint32_t ReadCardCapacity() override;
  bool IsConnected() const override;
  bool Connect() override;
  bool Disconnect() override;

 private:
  DeviceState& state_;
};

}  // namespace cardlib
