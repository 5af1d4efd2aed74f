#include "platform/device_calls.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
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

namespace {

// A system's device calls over a table of named devices, counting what reaches it.
struct FakeSystem {
  static inline std::vector<std::string> opened;
  static inline std::vector<std::string> calls;
  static uintptr_t Open(const char* path) {
    opened.emplace_back(path);
    if (std::string(path) != "\\\\.\\USBIPORT3\\0") {
      SetLastError(ERROR_ACCESS_DENIED);
      return kSystemInvalidHandle;
    }
    return 0x44;
  }
  static bool Control(uintptr_t handle, uint32_t code, const void*, uint32_t in_size, void* out, uint32_t out_size,
                      uint32_t* returned) {
    calls.push_back("ioctl " + std::to_string(handle) + " " + std::to_string(code) + " " + std::to_string(in_size) +
                    " " + std::to_string(out_size));
    if (out_size >= 1) static_cast<uint8_t*>(out)[0] = 0x77;
    *returned = out_size;
    return true;
  }
  static bool Read(uintptr_t, void*, uint32_t size, uint32_t* moved) {
    calls.push_back("read " + std::to_string(size));
    *moved = size / 2;
    return true;
  }
  static bool Write(uintptr_t, const void*, uint32_t size, uint32_t* moved) {
    calls.push_back("write " + std::to_string(size));
    *moved = 0;
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  static bool Close(uintptr_t handle) {
    calls.push_back("close " + std::to_string(handle));
    return true;
  }
};
const SystemDeviceCalls kFakeSystem{FakeSystem::Open, FakeSystem::Control, FakeSystem::Read, FakeSystem::Write,
                                    FakeSystem::Close};

}  // namespace

// What no provider claims goes to the system's calls once a module has put them in place; a
// provider's path never does.
TEST(DeviceCallsTest, UnclaimedPathsGoToTheSystemsCallsAndClaimedOnesNever) {
  FakeSystem::opened.clear();
  FakeSystem::calls.clear();
  auto device = std::make_shared<RecordingDevice>();
  const auto provider = RegisterDeviceProvider(
      {"zolpipe", [](const std::string& path) { return path.rfind("\\\\.\\ZOLPIPE", 0) == 0; },
       [device](const std::string&) { return device; }});
  SetSystemDeviceCalls(&kFakeSystem);

  const DeviceHandle dock = CreateFileA("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(dock, INVALID_HANDLE_VALUE);
  const DeviceHandle system = CreateFileA("\\\\.\\USBIPORT3\\0");
  ASSERT_NE(system, INVALID_HANDLE_VALUE);
  EXPECT_NE(system, dock);
  EXPECT_EQ(FakeSystem::opened, std::vector<std::string>{"\\\\.\\USBIPORT3\\0"}) << "the provider's path stays in process";
  EXPECT_EQ(CreateFileA("\\\\.\\USBIPORT4\\0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the system's own answer";

  std::array<uint8_t, 4> in{}, out{};
  uint32_t returned = 0;
  EXPECT_TRUE(DeviceIoControl(system, 0x22001C, in, out, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 0x77);
  std::array<uint8_t, 512> block{};
  uint32_t moved = 9;
  EXPECT_TRUE(ReadFile(system, block, &moved));
  EXPECT_EQ(moved, 256u);
  EXPECT_FALSE(WriteFile(system, block, &moved));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  EXPECT_TRUE(CloseHandle(system));
  EXPECT_FALSE(CloseHandle(system)) << "a closed handle is forgotten";
  EXPECT_EQ(FakeSystem::calls, (std::vector<std::string>{"ioctl 68 2228252 4 4", "read 512", "write 512", "close 68"}));
  EXPECT_TRUE(device->codes.empty());

  SetSystemDeviceCalls(nullptr);
  EXPECT_EQ(CreateFileA("\\\\.\\USBIPORT3\\0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "without the system's calls nothing else exists";
  EXPECT_TRUE(CloseHandle(dock));
  UnregisterDeviceProvider(provider);
}
