#include "dock/driver/kernel/object_manager.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/device_discovery.hpp"

namespace dock::driver::kernel {

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string GuidText(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

ObjectManager::~ObjectManager() {
  std::lock_guard lock(m_);
  for (auto& i : interfaces_) Publish(i, false);
}

void ObjectManager::Publish(Interface& i, bool enabled) {
  if (!publish_) return;
  if (enabled && !i.published) {
    i.published = platform::RegisterDeviceInterface(i.interface_class, i.name);
  } else if (!enabled && i.published) {
    platform::UnregisterDeviceInterfaceProvider(*i.published);
    i.published.reset();
  }
}

NTSTATUS ObjectManager::CreateDevice(const std::string& name, std::shared_ptr<DeviceObject> device) {
  std::lock_guard lock(m_);
  if (!devices_.emplace(LowerCase(name), std::move(device)).second) return STATUS_OBJECT_NAME_COLLISION;
  return STATUS_SUCCESS;
}

void ObjectManager::DeleteDevice(const std::string& name) {
  std::lock_guard lock(m_);
  devices_.erase(LowerCase(name));
}

NTSTATUS ObjectManager::CreateSymbolicLink(const std::string& link, const std::string& target) {
  std::lock_guard lock(m_);
  if (!links_.emplace(LowerCase(link), target).second) return STATUS_OBJECT_NAME_COLLISION;
  return STATUS_SUCCESS;
}

void ObjectManager::DeleteSymbolicLink(const std::string& link) {
  std::lock_guard lock(m_);
  links_.erase(LowerCase(link));
}

NTSTATUS ObjectManager::RegisterDeviceInterface(const Guid& interface_class, const std::string& physical,
                                                const std::string& device_name, std::string* instance) {
  std::lock_guard lock(m_);
  const std::string name = "\\\\?\\" + physical + "#" + GuidText(interface_class);
  for (auto& i : interfaces_) {
    if (LowerCase(i.name) == LowerCase(name)) {
      i.device_name = device_name;
      *instance = i.name;
      return STATUS_SUCCESS;
    }
  }
  interfaces_.push_back({interface_class, name, device_name, false, std::nullopt});
  *instance = name;
  return STATUS_SUCCESS;
}

NTSTATUS ObjectManager::SetDeviceInterfaceState(const std::string& instance, bool enabled) {
  std::lock_guard lock(m_);
  for (auto& i : interfaces_) {
    if (LowerCase(i.name) == LowerCase(instance)) {
      i.enabled = enabled;
      Publish(i, enabled);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

std::vector<std::string> ObjectManager::EnabledInterfaces(const Guid& interface_class) const {
  std::lock_guard lock(m_);
  std::vector<std::string> names;
  for (const auto& i : interfaces_)
    if (i.enabled && i.interface_class == interface_class) names.push_back(i.name);
  return names;
}

std::shared_ptr<DeviceObject> ObjectManager::OpenWin32(const std::string& path, std::string* rest,
                                                       bool* has_rest) const {
  std::lock_guard lock(m_);
  const std::string lower = LowerCase(path);
  std::string device;
  size_t used = 0;
  for (const auto& i : interfaces_) {
    const std::string name = LowerCase(i.name);
    if (i.enabled && lower.compare(0, name.size(), name) == 0 && (lower.size() == name.size() || lower[name.size()] == '\\')) {
      device = LowerCase(i.device_name);
      used = name.size();
      break;
    }
  }
  if (device.empty() && lower.rfind("\\\\.\\", 0) == 0) {
    const size_t end = lower.find('\\', 4);
    const std::string link = "\\dosdevices\\" + lower.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    if (auto it = links_.find(link); it != links_.end()) {
      device = LowerCase(it->second);
      used = end == std::string::npos ? lower.size() : end;
    }
  }
  if (device.empty()) return nullptr;
  auto it = devices_.find(device);
  if (it == devices_.end()) return nullptr;
  *has_rest = used < path.size();
  *rest = path.substr(used);
  return it->second;
}

}  // namespace dock::driver::kernel
