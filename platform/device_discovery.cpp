#include "platform/device_discovery.hpp"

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
};

Registry& registry() {
  static Registry* instance = new Registry;  // transports register from static objects of their own
  return *instance;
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

}  // namespace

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
    for (const auto& provider : Answering(interface_class)) {
      if (!provider->paths) continue;
      for (auto& path : provider->paths(flags)) members.push_back({interface_class, std::move(path)});
    }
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
