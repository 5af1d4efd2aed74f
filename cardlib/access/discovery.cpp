/*
 * Rebuilds the list of present docks: old states are released, then each enumerated interface gets
 * a new state, which is opened briefly to read its interfaces and closed again. The list's lock
 * covers changes to the list, not the device calls of the search.
 */
#include "cardlib/access/discovery.hpp"

#include "cardlib/access/card_access.hpp"
#include "platform/byte_order.hpp"
#include "dock/interface/records.hpp"
#include "platform/device_discovery.hpp"

namespace cardlib {
namespace {

// The window is emptied before Stop so that the woken monitor ends, and the device is closed only
// once that thread is gone.
void Release(std::vector<std::unique_ptr<DeviceState>>& states) {
  for (auto& state : states) {
    state->main_window = 0;
    state->monitor.Stop();
    if (state->dock_present.load() != 0) CloseDevice(*state);
  }
  states.clear();
}

}  // namespace

uint32_t SearchDocks(DeviceList& list) {
  uint32_t count = 0;
  {
    std::lock_guard guard(list.lock);
    Release(list.states);
  }
  const platform::DeviceInfoList set = platform::SetupDiGetClassDevsA(
      dock::GUID_DOCK_INTERFACE, platform::DIGCF_PRESENT | platform::DIGCF_DEVICEINTERFACE);
  if (set == platform::INVALID_DEVICE_INFO_LIST) return 0;
  for (uint32_t member = 0;; ++member) {
    platform::DeviceInterfaceData data;
    if (!platform::SetupDiEnumDeviceInterfaces(set, dock::GUID_DOCK_INTERFACE, member, &data)) break;
    uint32_t required = 0;
    // Called with no buffer, just to learn the size needed.
    platform::SetupDiGetDeviceInterfaceDetailA(set, &data, {}, &required);
    if (required <= kInterfaceDetailPathAt) continue;
    std::vector<uint8_t> detail(required, 0);
    zolaria::StoreLe32(detail, 0, 5);
    if (!platform::SetupDiGetDeviceInterfaceDetailA(set, &data, detail, &required)) continue;

    auto state = std::make_unique<DeviceState>();
    state->interface_detail = std::move(detail);
    // Stays valid when the vector grows, because only the owning pointers move.
    DeviceState& added = *state;
    {
      std::lock_guard guard(list.lock);
      list.states.push_back(std::move(state));
      ++count;
    }
    // A dock that cannot be opened stays listed and counted, without interfaces.
    if (OpenDevice(added)) {
      ReadInterfaceList(added);
      CloseDevice(added);
    }
  }
  platform::SetupDiDestroyDeviceInfoList(set);
  return count;
}

void ReleaseDocks(DeviceList& list) {
  std::lock_guard guard(list.lock);
  Release(list.states);
}

}  // namespace cardlib
