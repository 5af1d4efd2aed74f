#include "platform/device_calls.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/last_error.hpp"

using namespace platform;

namespace {

class RecordingDevice final : public DeviceObject {
 public:
  std::vector<uint32_t> codes;
  int closes = 0;
  bool DeviceIoControl(uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t* returned) override {
    codes.push_back(code);
    if (out.size() < 4) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    out[0] = 0x5A;
    if (returned) *returned = 4;
    return true;
  }
  bool Read(std::span<uint8_t> buffer, uint32_t* moved) override {
    if (moved) *moved = static_cast<uint32_t>(buffer.size());
    return true;
  }
  bool Write(std::span<const uint8_t>, uint32_t*) override {
    SetLastError(ERROR_WRITE_PROTECT);
    return false;
  }
  bool Close() override {
    ++closes;
    return true;
  }
};

}  // namespace

TEST(DeviceCallsTest, PathsReachTheProviderThatClaimsThem) {
  auto device = std::make_shared<RecordingDevice>();
  int opens = 0;
  const auto id = RegisterDeviceProvider({"test", [](const std::string& p) { return p.rfind("\\\\.\\TEST", 0) == 0; },
                                          [&](const std::string&) {
                                            ++opens;
                                            return std::static_pointer_cast<DeviceObject>(device);
                                          }});
  const DeviceHandle h = CreateFileA("\\\\.\\TEST\\0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("\\\\.\\TEST"), h) << "the same device keeps its handle";
  EXPECT_EQ(opens, 2);

  uint8_t out[4] = {};
  uint32_t returned = 99;
  EXPECT_TRUE(DeviceIoControl(h, 0x22001C, {}, out, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 0x5A);
  EXPECT_FALSE(DeviceIoControl(h, 0x22001C, {}, std::span(out, 3), &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  uint8_t data[8];
  uint32_t moved = 0;
  EXPECT_TRUE(ReadFile(h, data, &moved));
  EXPECT_EQ(moved, 8u);
  EXPECT_FALSE(WriteFile(h, data, &moved));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(device->closes, 1);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, data, &moved));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  UnregisterDeviceProvider(id);
  EXPECT_EQ(CreateFileA("\\\\.\\TEST\\0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DeviceCallsTest, FailedOpensAndUnclaimedPathsGiveNoHandle) {
  const auto id = RegisterDeviceProvider({"refusing", [](const std::string& p) { return p == "dock"; },
                                          [](const std::string&) -> std::shared_ptr<DeviceObject> {
                                            SetLastError(ERROR_GEN_FAILURE);
                                            return nullptr;
                                          }});
  EXPECT_EQ(CreateFileA("dock"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(CreateFileA("elsewhere"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  UnregisterDeviceProvider(id);
}
