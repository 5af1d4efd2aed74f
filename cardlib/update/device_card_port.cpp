#include "cardlib/update/device_card_port.hpp"

#include "cardlib/access/card_access.hpp"
#include "cardlib/dialogs/connection_dialog.hpp"

namespace cardlib {

bool DeviceCardPort::ReadCardRange(uint32_t address, std::span<uint8_t> out) {
  return cardlib::ReadCardRange(state_, address, out, nullptr);
}

bool DeviceCardPort::WriteCardRange(uint32_t address, std::span<const uint8_t> data) {
  return cardlib::WriteCardRange(state_, address, data, nullptr);
}

bool DeviceCardPort::ReadCID(std::span<uint8_t, kCidSize> cid) { return cardlib::ReadCID(state_, cid); }

uint32_t DeviceCardPort::ReadCardCapacity() { return cardlib::ReadCardCapacity(state_); }

bool DeviceCardPort::IsConnected() const { return state_.connected_flag.load() != 0; }

bool DeviceCardPort::Connect() { return ConnectWithDialog(state_); }

bool DeviceCardPort::Disconnect() { return cardlib::Disconnect(state_); }

}  // namespace cardlib
