// Device interface discovery: transports register paths or providers of paths, and a caller
// finds them with the setup calls without knowing who serves them.
#include "platform/device_discovery.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.hpp"

using namespace platform;

namespace {

constexpr Guid kDocks = {0x291AE501, 0x7686, 0x11D3, {0x85, 0x40, 0x00, 0x00, 0xF4, 0xAE, 0x44, 0x24}};
constexpr Guid kOther = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The search a card library makes: list, enumerate until no more items, detail twice
// (size, then the record with its size word 5), destroy.
struct Search {
  std::vector<std::string> paths;
  uint32_t end_error = 0;
};

Search SearchDocks(const Guid& interface_class = kDocks) {
  Search found;
  const DeviceInfoList list = SetupDiGetClassDevsA(interface_class, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(list, INVALID_DEVICE_INFO_LIST);
  for (uint32_t member = 0;; ++member) {
    DeviceInterfaceData data;
    if (!SetupDiEnumDeviceInterfaces(list, interface_class, member, &data)) {
      found.end_error = GetLastError();
      break;
    }
    EXPECT_EQ(data.class_guid, interface_class);
    EXPECT_EQ(data.flags, SPINT_ACTIVE);
    uint32_t required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, {}, &required));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> detail(required, 0xEE);
    detail[0] = 5;
    detail[1] = detail[2] = detail[3] = 0;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, &required));
    EXPECT_EQ(detail[0], 5) << "the size word is the caller's";
    EXPECT_EQ(detail.back(), 0) << "the path's terminator ends the record";
    found.paths.emplace_back(reinterpret_cast<const char*>(detail.data() + 4));
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
  return found;
}

// Unregisters what a test registered, also when it fails half-way.
class Registrations {
 public:
  ~Registrations() {
    for (auto id : ids_) UnregisterDeviceInterfaceProvider(id);
  }
  DeviceInterfaceProviderId Add(DeviceInterfaceProviderId id) {
    ids_.push_back(id);
    return id;
  }

 private:
  std::vector<DeviceInterfaceProviderId> ids_;
};

}  // namespace

TEST(DeviceDiscoveryTest, NothingRegisteredListsNothing) {
  const DeviceInfoList list = SetupDiGetClassDevsA(kDocks, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(list, 0u);
  ASSERT_NE(list, INVALID_DEVICE_INFO_LIST);
  DeviceInterfaceData data;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, kDocks, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, kDocks, 0, &data)) << "a destroyed list is unknown";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(DeviceDiscoveryTest, DriverStyleRegistrationsListSeveralDocksInOrderWhileTheyAreThere) {
  Registrations registered;
  registered.Add(RegisterDeviceInterface(kDocks, "\\\\.\\USBIPORT0"));
  const auto second = registered.Add(RegisterDeviceInterface(kDocks, "\\\\.\\USBIPORT1"));
  registered.Add(RegisterDeviceInterface(kOther, "\\\\.\\SOMETHINGELSE"));
  registered.Add(RegisterDeviceInterface(kDocks, "\\\\.\\USBIPORT127"));

  Search found = SearchDocks();
  EXPECT_EQ(found.paths, (std::vector<std::string>{"\\\\.\\USBIPORT0", "\\\\.\\USBIPORT1", "\\\\.\\USBIPORT127"}));
  EXPECT_EQ(found.end_error, ERROR_NO_MORE_ITEMS);

  // A list is what was there when it was made.
  const DeviceInfoList before = SetupDiGetClassDevsA(kDocks, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  UnregisterDeviceInterfaceProvider(second);
  DeviceInterfaceData data;
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(before, kDocks, 2, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(before, kOther, 0, &data)) << "members of another class are not there";
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(before));

  found = SearchDocks();
  EXPECT_EQ(found.paths, (std::vector<std::string>{"\\\\.\\USBIPORT0", "\\\\.\\USBIPORT127"}));
  EXPECT_EQ(SearchDocks(kOther).paths, std::vector<std::string>{"\\\\.\\SOMETHINGELSE"});
}

TEST(DeviceDiscoveryTest, DetailNeedsRoomForThePathAndItsTerminator) {
  Registrations registered;
  registered.Add(RegisterDeviceInterface(kDocks, "\\\\.\\USBIPORT12"));  // 14 characters: 4 + 14 + 1
  const DeviceInfoList list = SetupDiGetClassDevsA(kDocks, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  DeviceInterfaceData data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, kDocks, 0, &data));

  struct Case {
    size_t buffer;
    bool ok;
  };
  for (const Case& c : {Case{0, false}, Case{4, false}, Case{18, false}, Case{19, true}, Case{64, true}}) {
    std::vector<uint8_t> detail(c.buffer, 0xEE);
    uint32_t required = 0;
    SetLastError(0);
    EXPECT_EQ(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, &required), c.ok) << c.buffer;
    EXPECT_EQ(required, 19u) << c.buffer;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << c.buffer;
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail.data() + 4)), "\\\\.\\USBIPORT12");
    if (c.buffer > 19) {
      EXPECT_EQ(detail[19], 0xEE) << "nothing written past the record";
    }
  }
  std::vector<uint8_t> detail(19);
  EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, nullptr)) << "the size is optional";
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, nullptr, detail, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, kDocks, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST(DeviceDiscoveryTest, ProvidersAreAskedWithTheCallersFlagsAndTheNewestOfANameAnswers) {
  Registrations registered;
  std::vector<uint32_t> asked;
  auto provider = [&](std::string name, std::vector<std::string> paths) {
    DeviceInterfaceProvider p;
    p.name = std::move(name);
    p.interface_class = kDocks;
    p.paths = [&asked, paths](uint32_t flags) {
      asked.push_back(flags);
      return paths;
    };
    return p;
  };
  registered.Add(RegisterDeviceInterfaceProvider(provider("driver", {"\\\\.\\USBIPORT0", "\\\\.\\USBIPORT1"})));
  registered.Add(RegisterDeviceInterfaceProvider(provider("pipe", {"\\\\.\\OLD"})));
  const auto newer = registered.Add(RegisterDeviceInterfaceProvider(provider("pipe", {"\\\\.\\NEW"})));

  EXPECT_EQ(SearchDocks().paths, (std::vector<std::string>{"\\\\.\\USBIPORT0", "\\\\.\\USBIPORT1", "\\\\.\\NEW"}));
  EXPECT_EQ(asked, (std::vector<uint32_t>{DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}));

  UnregisterDeviceInterfaceProvider(newer);
  EXPECT_EQ(SearchDocks().paths, (std::vector<std::string>{"\\\\.\\USBIPORT0", "\\\\.\\USBIPORT1", "\\\\.\\OLD"}));

  asked.clear();
  const DeviceInfoList setup_class = SetupDiGetClassDevsA(kDocks, DIGCF_PRESENT);
  DeviceInterfaceData data;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(setup_class, kDocks, 0, &data)) << "not an interface listing";
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(setup_class));
}

TEST(DeviceDiscoveryTest, ClassDescriptionComesFromAProviderOfTheClass) {
  std::array<char, 16> text{};
  uint32_t required = 0;
  EXPECT_FALSE(SetupDiGetClassDescriptionExA(kOther, text, &required));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_CLASS);

  Registrations registered;
  registered.Add(RegisterDeviceInterface(kOther, "\\\\.\\X"));
  DeviceInterfaceProvider described;
  described.interface_class = kOther;
  described.class_description = [](std::span<char> buffer, uint32_t* size) {
    if (size != nullptr) *size = 6;
    if (buffer.size() < 6) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::copy_n("Docks", 6, buffer.data());
    return true;
  };
  registered.Add(RegisterDeviceInterfaceProvider(described));
  EXPECT_TRUE(SetupDiGetClassDescriptionExA(kOther, text, &required));
  EXPECT_STREQ(text.data(), "Docks");
  EXPECT_EQ(required, 6u);
  EXPECT_EQ(SearchDocks(kOther).paths, std::vector<std::string>{"\\\\.\\X"}) << "a provider without paths adds none";
}

namespace {

// A system setup library with two devices of the dock class, recording the calls made on it.
struct FakeSetup {
  static inline std::vector<std::string> calls;
  static inline std::vector<std::string> paths;
  static uintptr_t ClassDevs(const Guid& interface_class, uint32_t flags) {
    calls.push_back("list " + std::to_string(flags) + (interface_class == kDocks ? " docks" : " other"));
    return 0x700;
  }
  static bool Enum(uintptr_t list, const Guid&, uint32_t member, void* data) {
    calls.push_back("enum " + std::to_string(member) + " size " + std::to_string(static_cast<uint8_t*>(data)[0]));
    if (list != 0x700 || member >= paths.size()) {
      SetLastError(ERROR_NO_MORE_ITEMS);
      return false;
    }
    static_cast<uint8_t*>(data)[4] = static_cast<uint8_t>(member);
    return true;
  }
  static bool Detail(uintptr_t, void* data, void* detail, uint32_t size, uint32_t* required) {
    const std::string& path = paths[static_cast<uint8_t*>(data)[4]];
    *required = static_cast<uint32_t>(4 + path.size() + 1);
    calls.push_back("detail " + std::to_string(size) +
                    (detail == nullptr ? "" : " word " + std::to_string(static_cast<uint8_t*>(detail)[0])));
    if (detail == nullptr || size < *required) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(static_cast<uint8_t*>(detail) + 4, path.c_str(), path.size() + 1);
    return true;
  }
  static bool Destroy(uintptr_t list) {
    calls.push_back("destroy " + std::to_string(list));
    return true;
  }
};
const SystemSetupCalls kFakeSetup{FakeSetup::ClassDevs, FakeSetup::Enum, FakeSetup::Detail, FakeSetup::Destroy, 28};

}  // namespace

// Without a provider of the class in the process, a list holds what the system's setup library
// lists, asked member by member as a caller of that library asks it: the size, then the detail.
// A provider of the class is the process's own dock: the system is not asked then.
TEST(DeviceDiscoveryTest, TheSystemsPathsAreListedForAClassNoProviderOfTheProcessServes) {
  FakeSetup::calls.clear();
  FakeSetup::paths = {"\\\\.\\ZOLPIPE", "\\\\?\\usb#vid_1209&pid_7a10#1"};
  SetSystemSetupCalls(&kFakeSetup);
  const Search found = SearchDocks();
  EXPECT_EQ(found.paths, (std::vector<std::string>{"\\\\.\\ZOLPIPE", "\\\\?\\usb#vid_1209&pid_7a10#1"}));
  EXPECT_EQ(FakeSetup::calls, (std::vector<std::string>{"list 18 docks", "enum 0 size 28", "detail 0", "detail 16 word 5",
                                                         "enum 1 size 28", "detail 0", "detail 32 word 5",
                                                         "enum 2 size 28", "destroy 1792"}));
  {
    Registrations registered;
    registered.Add(RegisterDeviceInterface(kDocks, "\\\\.\\USBIPORT0"));
    FakeSetup::calls.clear();
    EXPECT_EQ(SearchDocks().paths, std::vector<std::string>{"\\\\.\\USBIPORT0"});
    EXPECT_TRUE(FakeSetup::calls.empty()) << "the process serves the class itself";
    FakeSetup::calls.clear();
    EXPECT_EQ(SearchDocks(kOther).paths.size(), 2u) << "another class is still the system's";
  }
  SetSystemSetupCalls(nullptr);
  FakeSetup::calls.clear();
  EXPECT_TRUE(SearchDocks().paths.empty()) << "taken away again";
  EXPECT_TRUE(FakeSetup::calls.empty());
}
