/*
 * Checks the helpers that need no USB backend: the text taken from raw string descriptors, and the
 * search by identifiers over a bus with a fixed device list.
 */
#include "dock/usb/usb_device.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace dock::usb;

TEST(UsbDeviceTest, StringDescriptorTextTakesLowBytesWithinTheDescriptor) {
  // The length byte 10 covers the header and four characters, so the X after it is left out.
  const std::vector<uint8_t> dock = {10, 3, 'D', 0, 'o', 0, 'c', 0, 'k', 0, 'X', 0};
  EXPECT_EQ(StringDescriptorText(dock), "Dock") << "bytes past bLength are not part of the string";
  // A length of 5 leaves three bytes after the header: one whole character and half of another,
  // which is dropped.
  const std::vector<uint8_t> odd = {5, 3, 'A', 0, 'B'};
  EXPECT_EQ(StringDescriptorText(odd), "A");
  const std::vector<uint8_t> claims_more = {40, 3, 'Z', 0};
  EXPECT_EQ(StringDescriptorText(claims_more), "Z") << "a length beyond the buffer is cut to the buffer";
  EXPECT_EQ(StringDescriptorText(std::vector<uint8_t>{1, 3}), "");
  EXPECT_EQ(StringDescriptorText(std::vector<uint8_t>{}), "");
}

namespace {
// Only List does any work, as FindDevices needs nothing else.
class ListedBus final : public UsbBus {
 public:
  std::vector<UsbDeviceInfo> devices;
  std::vector<UsbDeviceInfo> List() override { return devices; }
  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo&) override { return nullptr; }
  bool WatchHotplug(std::function<void(HotplugEvent, const UsbDeviceInfo&)>) override { return false; }
};
}  // namespace

TEST(UsbDeviceTest, FindDevicesMatchesBothIdentifiersInBusOrder) {
  ListedBus bus;
  // The second and third entries each match one identifier only.
  bus.devices = {{0x1209, 0x7A10, 1, "1-1", "a"}, {0x1209, 0x0001, 1, "1-2", "b"}, {0x1234, 0x7A10, 2, "2-1", "c"},
                 {0x1209, 0x7A10, 2, "2-3.1", "d"}};
  const auto found = FindDevices(bus, 0x1209, 0x7A10);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, "a");
  EXPECT_EQ(found[1].port_path, "2-3.1");
}
