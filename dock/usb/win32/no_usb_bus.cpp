// A Windows build without a USB backend: the bus is there, lists no dock and says why.
#include <string>

#include "dock/usb/libusb_bus.hpp"

namespace dock::usb {
namespace {

constexpr const char* kReason = "this build has no USB backend (built without libusb); use --dock emulator:IMAGE";

class AbsentBus final : public UsbBus {
 public:
  bool Available(std::string* error) override {
    if (error != nullptr) *error = kReason;
    return false;
  }
  std::vector<UsbDeviceInfo> List() override { return {}; }
  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo&) override { return nullptr; }
  bool WatchHotplug(std::function<void(HotplugEvent, const UsbDeviceInfo&)>) override { return false; }
};

}  // namespace

int StartLibusb(libusb_context**) { return -1; }

// A bus that is there and says why it finds nothing, as libusb's does without a USB bus.
std::shared_ptr<UsbBus> OpenLibusbBus(std::string*) { return std::make_shared<AbsentBus>(); }

std::shared_ptr<UsbBus> OpenLibusbBusOnUse(LibusbInit) { return std::make_shared<AbsentBus>(); }

}  // namespace dock::usb
