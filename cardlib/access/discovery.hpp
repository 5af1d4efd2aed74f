#pragma once
// Finding the docks: the list of device states, rebuilt from the device interface discovery of
// GUID_DOCK_INTERFACE. Each dock found is opened once to read its alternate setting and its
// interface list, and closed again.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cardlib/access/device_state.hpp"

namespace cardlib {

// The library's one lock guards adding to and emptying this list.
struct DeviceList {
  std::mutex lock;
  std::vector<std::unique_ptr<DeviceState>> states;
};

// Frees every device state (monitor stopped, device closed), then lists the docks present and
// makes a closed device state for each; the number found. Device states and the interface
// records pointing at them from an earlier search are gone.
uint32_t SearchDocks(DeviceList& list);
// Stops every monitor, closes every device and frees the states (the library's unloading).
void ReleaseDocks(DeviceList& list);

}  // namespace cardlib
