// What a program says when it finds no dock: what to try, and, for a dock that is there but
// cannot be opened, that access rights are missing and which rule gives them.
#include "dock/bus/no_dock_hint.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dock::bus {
namespace {

// A bus that lists what it is given and opens nothing: the system's answer to a user without
// access rights to the device file.
class ClosedBus final : public usb::UsbBus {
 public:
  explicit ClosedBus(std::vector<usb::UsbDeviceInfo> devices) : devices_(std::move(devices)) {}
  std::vector<usb::UsbDeviceInfo> List() override { return devices_; }
  std::unique_ptr<usb::UsbDevice> Open(const usb::UsbDeviceInfo&) override {
    ++opens;
    return nullptr;
  }
  bool WatchHotplug(std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)>) override { return false; }
  int opens = 0;

 private:
  std::vector<usb::UsbDeviceInfo> devices_;
};

DockBus UsbBusWith(std::vector<usb::UsbDeviceInfo> devices) {
  DockBus bus;
  bus.bus = std::make_shared<ClosedBus>(std::move(devices));
  bus.identity = DockIdentity{0x1209, 0x7A10};
  bus.description = "libusb";
  return bus;
}

TEST(NoDockHintTest, NothingPresentSaysWhatToTry) {
  // Another device on the bus is no dock.
  DockBus bus = UsbBusWith({{0x046D, 0xC52B, 1, "1-3", "/dev/bus/usb/001/004"}});
  const auto hint = HintForNoDock(bus, "--dock emulator:IMAGE");
  EXPECT_EQ(hint.problem, "no dock found: no USB device 1209:7A10 is present (libusb)");
#ifdef _WIN32
  // Windows finds it through the WinUSB driver our INF binds.
  const std::vector<const char*> what_to_try = {"Plug the dock in", "USB\\VID_1209&PID_7A10", "zolaria-dock.inf",
                                                "SETUPAPI.dll", "--dock emulator:IMAGE", "ZOLARIA_DOCK_ID"};
#else
  const std::vector<const char*> what_to_try = {"Plug the dock in", "lsusb -d 1209:7a10", "70-zolaria-dock.rules",
                                                "--dock emulator:IMAGE", "ZOLARIA_DOCK_ID"};
#endif
  for (const char* says : what_to_try)
    EXPECT_NE(hint.advice.find(says), std::string::npos) << says << " in\n" << hint.advice;
  EXPECT_NE(hint.probe.find("zolaria dock probe"), std::string::npos);
  // zolsync is told to use the emulated dock its own way.
  EXPECT_NE(HintForNoDock(bus, "ZOLARIA_DOCK=emulator:IMAGE").advice.find("ZOLARIA_DOCK=emulator:IMAGE"), std::string::npos);
}

TEST(NoDockHintTest, ADockThatCannotBeOpenedIsAMatterOfAccessRights) {
  DockBus bus = UsbBusWith({{0x1209, 0x7A10, 1, "1-2", "/dev/bus/usb/001/007"}});
  const auto hint = HintForNoDock(bus, "--dock emulator:IMAGE");
  EXPECT_EQ(hint.problem, "the dock 1209:7A10 is present (/dev/bus/usb/001/007) but cannot be opened: no access rights");
  for (const char* says : {"70-zolaria-dock.rules", "udevadm control --reload", "ls -l /dev/bus/usb/001/007"})
    EXPECT_NE(hint.advice.find(says), std::string::npos) << says << " in\n" << hint.advice;
  // A dock at another bus position than the one asked for is not the one meant.
  bus.port_path = "1-4";
  EXPECT_EQ(HintForNoDock(bus, "--dock emulator:IMAGE").problem,
            "no dock found: no USB device 1209:7A10 at bus position 1-4 is present (libusb)");
}

}  // namespace
}  // namespace dock::bus
