#pragma once
// What the card library's enumeration finds through the platform's setup-library calls: the
// device path of each dock interface listed now.
#include <cstdint>
#include <string>
#include <vector>

#include "dock/interface/records.hpp"
#include "platform/device_discovery.hpp"

namespace dock::driver {

inline std::vector<std::string> ListedDockPaths() {
  std::vector<std::string> paths;
  const auto list = platform::SetupDiGetClassDevsA(GUID_DOCK_INTERFACE, platform::DIGCF_PRESENT | platform::DIGCF_DEVICEINTERFACE);
  for (uint32_t i = 0;; ++i) {
    platform::DeviceInterfaceData data;
    if (!platform::SetupDiEnumDeviceInterfaces(list, GUID_DOCK_INTERFACE, i, &data)) break;
    uint32_t required = 0;
    platform::SetupDiGetDeviceInterfaceDetailA(list, &data, {}, &required);
    std::vector<uint8_t> detail(required);
    detail[0] = 5;
    if (!platform::SetupDiGetDeviceInterfaceDetailA(list, &data, detail, &required)) break;
    paths.emplace_back(reinterpret_cast<const char*>(detail.data() + platform::kInterfaceDetailPathOffset));
  }
  platform::SetupDiDestroyDeviceInfoList(list);
  return paths;
}

}  // namespace dock::driver
