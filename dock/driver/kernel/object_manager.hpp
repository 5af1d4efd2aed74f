#pragma once
// The object manager's names as the driver uses them: named device objects ("\Device\..."),
// symbolic links ("\DosDevices\...", which Win32 callers name "\\.\..."), and device interface
// instances registered for a device interface class and switched on and off. Names compare
// without regard to letter case, as the object manager's do.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dock/driver/kernel/irp.hpp"
#include "dock/interface/records.hpp"

namespace dock::driver::kernel {

// A device object that takes requests from the I/O manager.
class DeviceObject {
 public:
  virtual ~DeviceObject() = default;
  // Handles one request and completes it before returning.
  virtual void Dispatch(Irp& irp) = 0;
};

class ObjectManager {
 public:
  // With `publish`, an interface instance switched on is also registered with the platform's
  // device interface discovery (platform/device_discovery.hpp) until it is switched off: the
  // system's own list of device interfaces, which the card library enumerates.
  explicit ObjectManager(bool publish = false) : publish_(publish) {}
  ~ObjectManager();
  ObjectManager(const ObjectManager&) = delete;
  ObjectManager& operator=(const ObjectManager&) = delete;

  NTSTATUS CreateDevice(const std::string& name, std::shared_ptr<DeviceObject> device);
  void DeleteDevice(const std::string& name);
  NTSTATUS CreateSymbolicLink(const std::string& link, const std::string& target);
  void DeleteSymbolicLink(const std::string& link);

  // IoRegisterDeviceInterface: a name for the instance of `interface_class` on the physical
  // device `physical` (the same name again for the same pair), disabled until switched on.
  NTSTATUS RegisterDeviceInterface(const Guid& interface_class, const std::string& physical,
                                   const std::string& device_name, std::string* instance);
  NTSTATUS SetDeviceInterfaceState(const std::string& instance, bool enabled);
  // The enabled instances of a class, in the order they were registered.
  std::vector<std::string> EnabledInterfaces(const Guid& interface_class) const;

  // What a Win32 open reaches: "\\.\NAME" through the link "\DosDevices\NAME", or an enabled
  // interface instance; `rest` receives the text after the device's name (the file name).
  std::shared_ptr<DeviceObject> OpenWin32(const std::string& path, std::string* rest, bool* has_rest) const;

 private:
  struct Interface {
    Guid interface_class;
    std::string name;  // as handed out
    std::string device_name;
    bool enabled = false;
    std::optional<uint32_t> published;  // the discovery's registration while enabled
  };
  void Publish(Interface& i, bool enabled);

  const bool publish_;
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<DeviceObject>> devices_;  // by lower-case name
  std::map<std::string, std::string> links_;                        // lower-case link -> target
  std::vector<Interface> interfaces_;
};

std::string LowerCase(std::string text);
// "{291ae501-7686-11d3-8540-0000f4ae4424}"
std::string GuidText(const Guid& guid);

}  // namespace dock::driver::kernel
