#include "platform/device_calls.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/last_error.hpp"

namespace platform {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::pair<DeviceProviderId, DeviceProvider>> providers;
  DeviceProviderId next_provider = 1;
  std::map<DeviceHandle, std::shared_ptr<DeviceObject>> handles;
  DeviceHandle next_handle = 0x1000;
  const SystemDeviceCalls* system = nullptr;
};

// A device the system's calls opened.
class SystemDevice final : public DeviceObject {
 public:
  SystemDevice(const SystemDeviceCalls* calls, uintptr_t handle) : calls_(calls), handle_(handle) {}
  ~SystemDevice() override {
    if (handle_ != kSystemInvalidHandle) calls_->close_handle(handle_);
  }
  bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) override {
    uint32_t count = 0;
    const bool ok = calls_->device_io_control(handle_, code, in.empty() ? nullptr : in.data(),
                                              static_cast<uint32_t>(in.size()), out.empty() ? nullptr : out.data(),
                                              static_cast<uint32_t>(out.size()), &count);
    if (returned != nullptr) *returned = count;
    return ok;
  }
  bool Read(std::span<uint8_t> buffer, uint32_t* moved) override {
    uint32_t count = 0;
    const bool ok = calls_->read_file(handle_, buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
    if (moved != nullptr) *moved = count;
    return ok;
  }
  bool Write(std::span<const uint8_t> buffer, uint32_t* moved) override {
    uint32_t count = 0;
    const bool ok = calls_->write_file(handle_, buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
    if (moved != nullptr) *moved = count;
    return ok;
  }
  bool Close() override {
    const uintptr_t handle = std::exchange(handle_, kSystemInvalidHandle);
    if (handle == kSystemInvalidHandle) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    return calls_->close_handle(handle);
  }

 private:
  const SystemDeviceCalls* calls_;
  uintptr_t handle_;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives static transports that close late
  return *instance;
}

std::shared_ptr<DeviceObject> Find(DeviceHandle handle) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.handles.find(handle);
  return it == r.handles.end() ? nullptr : it->second;
}

}  // namespace

DeviceProviderId RegisterDeviceProvider(DeviceProvider provider) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const DeviceProviderId id = r.next_provider++;
  r.providers.emplace_back(id, std::move(provider));
  return id;
}

void UnregisterDeviceProvider(DeviceProviderId id) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::erase_if(r.providers, [id](const auto& entry) { return entry.first == id; });
}

void SetSystemDeviceCalls(const SystemDeviceCalls* calls) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.system = calls;
}

DeviceHandle CreateFileA(const std::string& path) {
  Registry& r = registry();
  DeviceProvider chosen;
  const SystemDeviceCalls* system = nullptr;
  {
    std::lock_guard guard(r.lock);
    for (auto it = r.providers.rbegin(); it != r.providers.rend(); ++it) {
      if (it->second.claims && it->second.claims(path)) {
        chosen = it->second;
        break;
      }
    }
    system = r.system;
  }
  if (!chosen.open && system != nullptr) {
    chosen.open = [system](const std::string& name) -> std::shared_ptr<DeviceObject> {
      const uintptr_t handle = system->create_file(name.c_str());
      if (handle == kSystemInvalidHandle) return nullptr;
      return std::make_shared<SystemDevice>(system, handle);
    };
  }
  if (!chosen.open) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The provider or the system may block on the device; the registry is not held meanwhile.
  std::shared_ptr<DeviceObject> device = chosen.open(path);
  if (!device) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard guard(r.lock);
  for (const auto& [handle, open] : r.handles)
    if (open == device) return handle;
  const DeviceHandle handle = r.next_handle;
  r.next_handle += 4;
  r.handles.emplace(handle, std::move(device));
  return handle;
}

bool DeviceIoControl(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                     uint32_t* returned) {
  if (returned != nullptr) *returned = 0;
  auto device = Find(handle);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return device->DeviceIoControl(code, in, out, returned);
}

bool ReadFile(DeviceHandle handle, std::span<uint8_t> buffer, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  auto device = Find(handle);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return device->Read(buffer, moved);
}

bool WriteFile(DeviceHandle handle, std::span<const uint8_t> buffer, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  auto device = Find(handle);
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return device->Write(buffer, moved);
}

bool CloseHandle(DeviceHandle handle) {
  std::shared_ptr<DeviceObject> device;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.handles.find(handle);
    if (it == r.handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    device = std::move(it->second);
    r.handles.erase(it);
  }
  return device->Close();
}

}  // namespace platform
