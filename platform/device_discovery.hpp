#pragma once
// Device interface discovery: the one list of device paths that transports register into, read
// through the setup-library calls a program makes to find its devices. A caller lists the paths
// of an interface class without knowing which transport serves them; each transport either
// answers with the paths it finds when a list is made (a provider), or registers a path for as
// long as its device is there (as a driver registers the interface of each device it starts).
//
// Paths are opened with the device calls (platform/device_calls.hpp), where the same
// transports answer them. Where the system has a setup library of its own, the module that
// calls it puts its calls in place, and the system's paths are listed for a class that no
// transport of the process serves.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/guid.hpp"

namespace platform {

using DeviceInfoList = uintptr_t;
inline constexpr DeviceInfoList INVALID_DEVICE_INFO_LIST = ~uintptr_t{0};

inline constexpr uint32_t DIGCF_PRESENT = 0x02;
inline constexpr uint32_t DIGCF_DEVICEINTERFACE = 0x10;
inline constexpr uint32_t SPINT_ACTIVE = 1;
inline constexpr uint32_t ERROR_INVALID_CLASS = 0xE0000206;

// The detail record: a 32-bit size word the caller sets (5), then the NUL-terminated path.
inline constexpr size_t kInterfaceDetailPathOffset = 4;

// What an enumeration fills in. `reserved` is the list's own mark of the member, which the
// detail call reads back; callers pass the record on as they got it.
struct DeviceInterfaceData {
  Guid class_guid{};
  uint32_t flags = 0;
  uintptr_t reserved = 0;
};

struct DeviceInterfaceProvider {
  std::string name;  // one provider per name answers: the newest registered
  Guid interface_class{};
  // The paths present now, in the provider's order; called when a list is made, with the
  // caller's flags, outside every lock of the list.
  std::function<std::vector<std::string>(uint32_t flags)> paths;
  // Optional: the class description; same contract as SetupDiGetClassDescriptionExA.
  std::function<bool(std::span<char> buffer, uint32_t* required)> class_description;
};

using DeviceInterfaceProviderId = uint32_t;
DeviceInterfaceProviderId RegisterDeviceInterfaceProvider(DeviceInterfaceProvider provider);
// Registers one path of a class; it is listed until unregistered.
DeviceInterfaceProviderId RegisterDeviceInterface(const Guid& interface_class, std::string path);
// Lists made from now on leave it out; a provider it shadowed answers again.
void UnregisterDeviceInterfaceProvider(DeviceInterfaceProviderId id);

// The system's setup library, as the module that calls it fills it in (each call made from that
// module's own code, through its own imports or the functions it looked up). Lists and records
// are the system's; `interface_data` is the system's record of `interface_data_size` bytes.
struct SystemSetupCalls {
  uintptr_t (*get_class_devs)(const Guid& interface_class, uint32_t flags) = nullptr;  // kSystemNoList on failure
  bool (*enum_device_interfaces)(uintptr_t list, const Guid& interface_class, uint32_t member_index,
                                 void* interface_data) = nullptr;
  bool (*get_device_interface_detail)(uintptr_t list, void* interface_data, void* detail, uint32_t detail_size,
                                      uint32_t* required) = nullptr;
  bool (*destroy_device_info_list)(uintptr_t list) = nullptr;
  size_t interface_data_size = 0;
};
inline constexpr uintptr_t kSystemNoList = ~uintptr_t{0};
// Puts `calls` in place (null takes them away); `calls` must outlive its place.
void SetSystemSetupCalls(const SystemSetupCalls* calls);

// A list of the paths of `interface_class` present now: every provider's paths in registration
// order; with no provider of the class in the process, those the system's setup library lists
// (member by member: the needed size, then the detail into a buffer of that size with its size
// word set to 5), so that a dock the process serves itself is never listed twice. Without DIGCF_DEVICEINTERFACE the class is not an interface class and the list is empty.
DeviceInfoList SetupDiGetClassDevsA(const Guid& interface_class, uint32_t flags);
// Member `member_index` of the list among those of `interface_class`: the class, SPINT_ACTIVE
// and the member's mark into `data`. Past the last member, or without a record, false with
// ERROR_NO_MORE_ITEMS; an unknown list, ERROR_INVALID_HANDLE.
bool SetupDiEnumDeviceInterfaces(DeviceInfoList list, const Guid& interface_class, uint32_t member_index,
                                 DeviceInterfaceData* data);
// `required` (may be null) receives the detail's size: 4 + the path's length + 1. A buffer
// smaller than that (an empty one included) gets false with ERROR_INSUFFICIENT_BUFFER; otherwise
// the path goes in from byte 4, and the size word stays as the caller set it.
bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoList list, const DeviceInterfaceData* data, std::span<uint8_t> detail,
                                      uint32_t* required);
bool SetupDiDestroyDeviceInfoList(DeviceInfoList list);
// The newest provider of the class that describes it answers; with none, ERROR_INVALID_CLASS.
bool SetupDiGetClassDescriptionExA(const Guid& class_guid, std::span<char> description, uint32_t* required);

}  // namespace platform
