#pragma once
// The device calls a program makes on a device path: open, device control, read, write, close.
// Transports in the process register as providers of the paths they answer; a path that no
// provider claims goes to the system's own device calls when a module has put them in place
// (Windows: a kernel driver's device, or zolpipe's), else it does not exist. Handles are small
// numbers of our own, as the design's callers keep them.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform {

using DeviceHandle = uintptr_t;
inline constexpr DeviceHandle INVALID_HANDLE_VALUE = ~DeviceHandle{0};

// One open device as its transport answers it. Every call returns true for success and leaves
// the thread's last-error code on failure; an empty span stands for a missing buffer.
class DeviceObject {
 public:
  virtual ~DeviceObject() = default;
  // `returned` receives the output byte count, also on failure; it may be null.
  virtual bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               uint32_t* returned) = 0;
  // Whole-call bulk reads and writes; `moved` receives the byte count actually moved.
  virtual bool Read(std::span<uint8_t> buffer, uint32_t* moved) = 0;
  virtual bool Write(std::span<const uint8_t> buffer, uint32_t* moved) = 0;
  // Ends the channel; later calls on the object fail with ERROR_INVALID_HANDLE.
  virtual bool Close() = 0;
};

struct DeviceProvider {
  std::string name;                                  // for diagnostics
  std::function<bool(const std::string& path)> claims;  // the path is one of this provider's
  // Opens a claimed path: the device, or null with the last-error code set. Returning a device
  // that is already open hands out its existing handle again.
  std::function<std::shared_ptr<DeviceObject>(const std::string& path)> open;
};

using DeviceProviderId = uint32_t;
DeviceProviderId RegisterDeviceProvider(DeviceProvider provider);
// Later opens no longer reach the provider; handles already open stay usable.
void UnregisterDeviceProvider(DeviceProviderId id);

// The system's device calls, as the module that makes them fills them in: each one is made from
// that module's own code, so that it goes through that module's imports at every call. Handles
// are the system's; a failing call leaves the thread's last-error code (ours) set.
struct SystemDeviceCalls {
  // Opens for reading and writing, shared both ways, an existing device, no overlapped I/O; the
  // system's handle, or kSystemInvalidHandle.
  uintptr_t (*create_file)(const char* path) = nullptr;
  bool (*device_io_control)(uintptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out,
                            uint32_t out_size, uint32_t* returned) = nullptr;
  bool (*read_file)(uintptr_t handle, void* buffer, uint32_t size, uint32_t* moved) = nullptr;
  bool (*write_file)(uintptr_t handle, const void* buffer, uint32_t size, uint32_t* moved) = nullptr;
  bool (*close_handle)(uintptr_t handle) = nullptr;
};
inline constexpr uintptr_t kSystemInvalidHandle = ~uintptr_t{0};
// Puts `calls` in place for the paths no provider claims; null takes them away (handles already
// open through them stay usable until closed). `calls` must outlive its place.
void SetSystemDeviceCalls(const SystemDeviceCalls* calls);

// Opens a device path through the newest provider that claims it, else through the system's
// calls; INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when neither is there, or the error of
// the one that failed.
DeviceHandle CreateFileA(const std::string& path);
bool DeviceIoControl(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                     uint32_t* returned);
bool ReadFile(DeviceHandle handle, std::span<uint8_t> buffer, uint32_t* moved);
bool WriteFile(DeviceHandle handle, std::span<const uint8_t> buffer, uint32_t* moved);
// Closes the device and forgets the handle; an unknown handle fails with ERROR_INVALID_HANDLE.
bool CloseHandle(DeviceHandle handle);

}  // namespace platform
