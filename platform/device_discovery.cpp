#include "platform/device_discovery.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/last_error.hpp"

namespace platform {
namespace {

struct Member {
  Guid interface_class;
  std::string path;
};

struct Registry {
  std::mutex lock;
  std::vector<std::pair<DeviceInterfaceProviderId, std::shared_ptr<const DeviceInterfaceProvider>>> providers;
  DeviceInterfaceProviderId next_provider = 1;
  std::map<DeviceInfoList, std::vector<Member>> lists;
  DeviceInfoList next_list = 0x5A000;
  const SystemSetupCalls* system = nullptr;
};

Registry& registry() {
  static Registry* instance = new Registry;  // transports register from static objects of their own
  return *instance;
}

// The records' leading size word, little-endian as the system keeps it.
void StoreSizeWord(std::vector<uint8_t>& record, uint32_t size) {
  for (size_t i = 0; i < 4 && i < record.size(); ++i) record[i] = static_cast<uint8_t>(size >> (8 * i));
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// The providers that answer for a class, oldest first: per name only the newest.
std::vector<std::shared_ptr<const DeviceInterfaceProvider>> Answering(const Guid& interface_class) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::vector<std::shared_ptr<const DeviceInterfaceProvider>> chosen;
  std::set<std::string> named;
  for (auto it = r.providers.rbegin(); it != r.providers.rend(); ++it) {
    const auto& provider = it->second;
    if (!(provider->interface_class == interface_class)) continue;
    if (!provider->name.empty() && !named.insert(provider->name).second) continue;
    chosen.insert(chosen.begin(), provider);
  }
  return chosen;
}

// The paths the system's setup library lists for the class.
std::vector<std::string> SystemPaths(const SystemSetupCalls& system, const Guid& interface_class, uint32_t flags) {
  std::vector<std::string> paths;
  const uintptr_t list = system.get_class_devs(interface_class, flags);
  if (list == kSystemNoList) return paths;
  std::vector<uint8_t> data(system.interface_data_size);
  for (uint32_t member = 0;; ++member) {
    std::fill(data.begin(), data.end(), uint8_t{0});
    StoreSizeWord(data, static_cast<uint32_t>(data.size()));
    if (!system.enum_device_interfaces(list, interface_class, member, data.data())) break;
    uint32_t required = 0;
    system.get_device_interface_detail(list, data.data(), nullptr, 0, &required);
    if (required <= kInterfaceDetailPathOffset) continue;
    std::vector<uint8_t> detail(required, 0);
    StoreSizeWord(detail, 5);
    if (!system.get_device_interface_detail(list, data.data(), detail.data(), required, &required)) continue;
    const auto* text = reinterpret_cast<const char*>(detail.data() + kInterfaceDetailPathOffset);
    paths.emplace_back(text, strnlen(text, detail.size() - kInterfaceDetailPathOffset));
  }
  system.destroy_device_info_list(list);
  return paths;
}

}  // namespace

void SetSystemSetupCalls(const SystemSetupCalls* calls) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.system = calls;
}

DeviceInterfaceProviderId RegisterDeviceInterfaceProvider(DeviceInterfaceProvider provider) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const DeviceInterfaceProviderId id = r.next_provider++;
  r.providers.emplace_back(id, std::make_shared<const DeviceInterfaceProvider>(std::move(provider)));
  return id;
}

DeviceInterfaceProviderId RegisterDeviceInterface(const Guid& interface_class, std::string path) {
  DeviceInterfaceProvider provider;
  provider.interface_class = interface_class;
  provider.paths = [path = std::move(path)](uint32_t) { return std::vector<std::string>{path}; };
  return RegisterDeviceInterfaceProvider(std::move(provider));
}

void UnregisterDeviceInterfaceProvider(DeviceInterfaceProviderId id) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::erase_if(r.providers, [id](const auto& entry) { return entry.first == id; });
}

DeviceInfoList SetupDiGetClassDevsA(const Guid& interface_class, uint32_t flags) {
  std::vector<Member> members;
  if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
    // Providers may search a bus; the registry is not held meanwhile.
    const auto providers = Answering(interface_class);
    for (const auto& provider : providers) {
      if (!provider->paths) continue;
      for (auto& path : provider->paths(flags)) members.push_back({interface_class, std::move(path)});
    }
    const SystemSetupCalls* system = nullptr;
    {
      std::lock_guard guard(registry().lock);
      system = registry().system;
    }
    if (system != nullptr && providers.empty())
      for (auto& path : SystemPaths(*system, interface_class, flags)) members.push_back({interface_class, std::move(path)});
  }
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  DeviceInfoList list;
  do {
    list = r.next_list++;
  } while (list == 0 || list == INVALID_DEVICE_INFO_LIST || r.lists.count(list) != 0);
  r.lists.emplace(list, std::move(members));
  return list;
}

bool SetupDiEnumDeviceInterfaces(DeviceInfoList list, const Guid& interface_class, uint32_t member_index,
                                 DeviceInterfaceData* data) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.lists.find(list);
  if (it == r.lists.end()) return Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr) return Fail(ERROR_NO_MORE_ITEMS);
  uint32_t seen = 0;
  for (size_t i = 0; i < it->second.size(); ++i) {
    if (!(it->second[i].interface_class == interface_class)) continue;
    if (seen++ != member_index) continue;
    data->class_guid = interface_class;
    data->flags = SPINT_ACTIVE;
    data->reserved = i + 1;
    return true;
  }
  return Fail(ERROR_NO_MORE_ITEMS);
}

bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoList list, const DeviceInterfaceData* data, std::span<uint8_t> detail,
                                      uint32_t* required) {
  std::string path;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.lists.find(list);
    if (it == r.lists.end()) return Fail(ERROR_INVALID_HANDLE);
    if (data == nullptr || data->reserved == 0 || data->reserved > it->second.size())
      return Fail(ERROR_INVALID_PARAMETER);
    path = it->second[data->reserved - 1].path;
  }
  const size_t size = kInterfaceDetailPathOffset + path.size() + 1;
  if (required != nullptr) *required = static_cast<uint32_t>(size);
  if (detail.size() < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail.data() + kInterfaceDetailPathOffset, path.c_str(), path.size() + 1);
  return true;
}

bool SetupDiDestroyDeviceInfoList(DeviceInfoList list) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (r.lists.erase(list) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

bool SetupDiGetClassDescriptionExA(const Guid& class_guid, std::span<char> description, uint32_t* required) {
  const auto providers = Answering(class_guid);
  for (auto it = providers.rbegin(); it != providers.rend(); ++it)
    if ((*it)->class_description) return (*it)->class_description(description, required);
  return Fail(ERROR_INVALID_CLASS);
}

}  // namespace platform
