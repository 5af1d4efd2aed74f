// zolpipe's SETUPAPI.dll as the loader binds it to zolcard.dll, over the test winusb.dll and the
// emulated dock that the system's setup library lists (run_under_zolpipe.sh sets the prefix up).
// The device calls go the card library's way: the platform's seat, zolcard.dll's own imports,
// and so zolpipe's diverted functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/undefine_sdk_names.hpp"

#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_calls.hpp"
#include "platform/event.hpp"
#include "platform/last_error.hpp"

namespace {

constexpr GUID kDockInterface = {0x291AE501, 0x7686, 0x11D3, {0x85, 0x40, 0x00, 0x00, 0xF4, 0xAE, 0x44, 0x24}};

struct InterfaceRecord {
  DWORD size;
  GUID interface_class;
  DWORD flags;
  ULONG_PTR reserved;
};
using EnumCall = BOOL(WINAPI*)(void*, void*, const GUID*, DWORD, InterfaceRecord*);
using DetailCall = BOOL(WINAPI*)(void*, void*, void*, DWORD, DWORD*, void*);
using ClassDevsCall = void*(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);

template <typename Call>
Call Export(const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("SETUPAPI.DLL"), name)));
}

std::string FileText(const char* variable, const char* name = nullptr) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return {};
  std::string path = value;
  if (name != nullptr) path += std::string("\\") + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
std::string Log() { return FileText("ZOLPIPE_LOG_DIR", "zolpipe.log"); }
std::string Trace() { return FileText("ZOLARIA_WINUSB_TRACE"); }

// The card library as a host loads it: the loader binds its imports, SETUPAPI.dll among them.
HMODULE CardLibrary() {
  static HMODULE library = ::LoadLibraryA("zolcard.dll");
  return library;
}

// The card library's search, which makes zolpipe divert the card library's calls.
uint32_t DocksFound() {
  using EnumInterfacesCall = int32_t(__stdcall*)(void*, uint32_t, uint32_t*, uint32_t*);
  const auto enumerate =
      reinterpret_cast<EnumInterfacesCall>(reinterpret_cast<void*>(::GetProcAddress(CardLibrary(), "EnumInterfaces")));
  if (enumerate == nullptr) return 0;
  uint32_t needed = 0, number = 0;
  enumerate(nullptr, 0, &needed, &number);
  return needed / 272;  // the interface record's size here
}

platform::DeviceHandle OpenDock(const char* path = "\\\\.\\ZOLPIPE\\0") { return platform::CreateFileA(path); }

bool Request(platform::DeviceHandle dock, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
             uint32_t* returned = nullptr) {
  return platform::DeviceIoControl(dock, code, in, out, returned);
}

TEST(ZolpipeLibrary, TheLoaderBindsItAndTheFirstSearchDivertsTheCardLibrarysFiveCalls) {
  ASSERT_NE(CardLibrary(), nullptr);
  char file[MAX_PATH] = {};
  ::GetModuleFileNameA(::GetModuleHandleA("SETUPAPI.DLL"), file, MAX_PATH);
  const std::string bound = file;
  ASSERT_NE(bound.find("\\bin\\SETUPAPI.dll"), std::string::npos) << bound << ": run with WINEDLLOVERRIDES=setupapi=n,b";
  EXPECT_EQ(DocksFound(), 1u) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("---- zolpipe loaded (writes ENABLED)"), std::string::npos) << log;
  for (const char* name : {"CreateFileA", "DeviceIoControl", "ReadFile", "WriteFile", "CloseHandle"})
    EXPECT_NE(log.find(std::string("hooked zolcard!") + name), std::string::npos) << name << "\n" << log;
  EXPECT_NE(log.find("SetupDiGetClassDevsA(flags=0x12)"), std::string::npos);
  EXPECT_NE(log.find("usb dev: \\\\?\\usb#vid_1209&pid_7a10#"), std::string::npos) << "the system's own list";
  EXPECT_NE(log.find("enum: dock present"), std::string::npos);
  DocksFound();
  EXPECT_EQ(Log().find("hooked zolcard!CreateFileA", log.find("hooked zolcard!CreateFileA") + 1), std::string::npos)
      << "the diversion is made once";
}

TEST(ZolpipeLibrary, EnumerationAndDetailAnswers) {
  ASSERT_NE(CardLibrary(), nullptr);
  const auto enumerate = Export<EnumCall>("SetupDiEnumDeviceInterfaces");
  const auto detail = Export<DetailCall>("SetupDiGetDeviceInterfaceDetailA");
  const auto class_devs = Export<ClassDevsCall>("SetupDiGetClassDevsA");
  ASSERT_TRUE(enumerate && detail && class_devs);
  void* list = class_devs(&kDockInterface, nullptr, nullptr, 0x12);
  EXPECT_NE(list, nullptr);
  EXPECT_NE(list, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));

  InterfaceRecord record{};
  record.size = sizeof record;
  record.flags = 77;
  record.reserved = 5;
  ASSERT_TRUE(enumerate(list, nullptr, &kDockInterface, 0, &record));
  EXPECT_EQ(std::memcmp(&record.interface_class, &kDockInterface, sizeof(GUID)), 0);
  EXPECT_EQ(record.flags, 1u);
  EXPECT_EQ(record.reserved, 0u);
  ::SetLastError(0);
  EXPECT_FALSE(enumerate(list, nullptr, &kDockInterface, 1, &record)) << "member 1 with the dock present";
  EXPECT_EQ(::GetLastError(), 259u);  // ERROR_NO_MORE_ITEMS
  EXPECT_FALSE(enumerate(list, nullptr, &kDockInterface, 0, nullptr));
  EXPECT_EQ(::GetLastError(), 259u);

  std::array<char, 32> buffer{};
  DWORD required = 0;
  EXPECT_FALSE(detail(list, &record, buffer.data(), 15, &required, nullptr));
  EXPECT_EQ(::GetLastError(), 122u);  // ERROR_INSUFFICIENT_BUFFER
  EXPECT_EQ(required, 16u);
  required = 0;
  EXPECT_FALSE(detail(list, &record, nullptr, 0, &required, nullptr));
  EXPECT_EQ(required, 16u);
  ASSERT_TRUE(detail(list, &record, buffer.data(), 16, &required, nullptr));
  EXPECT_STREQ(buffer.data() + 4, "\\\\.\\ZOLPIPE");
}

TEST(ZolpipeLibrary, ALowerCasePathOpensTheDockWithItsPipePoliciesAndOtherNamesGoToTheSystem) {
  ASSERT_EQ(DocksFound(), 1u);
  const platform::DeviceHandle dock = OpenDock("\\\\.\\zolpipe\\0");
  ASSERT_NE(dock, platform::INVALID_HANDLE_VALUE) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("CreateFileA(\\\\.\\zolpipe\\0)"), std::string::npos) << log;
  EXPECT_NE(log.find("opened \\\\?\\usb#vid_1209&pid_7a10#"), std::string::npos) << log;
  EXPECT_NE(log.find("(write ENABLED)"), std::string::npos);
  const std::string trace = Trace();
  const size_t bulk_in = trace.find("WinUsb_SetPipePolicy 82 timeout 20000");
  const size_t bulk_out = trace.find("WinUsb_SetPipePolicy 01 timeout 20000");
  const size_t report = trace.find("WinUsb_SetPipePolicy 83 timeout 500");
  ASSERT_NE(report, std::string::npos) << trace;
  EXPECT_TRUE(trace.find("WinUsb_Initialize") < bulk_in && bulk_in < bulk_out && bulk_out < report) << trace;

  std::array<uint8_t, 4> in{}, status{};
  uint32_t returned = 0;
  EXPECT_TRUE(Request(dock, dock::IOCTL_DOCK_GET_WATCH_STATUS, in, status, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(status[0] & dock::WATCH_PRESENT, dock::WATCH_PRESENT);
  EXPECT_FALSE(Request(dock, dock::IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, {}, {}));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_FUNCTION);
  EXPECT_NE(Log().find("UNHANDLED ioctl 0x220190 in=0 out=0"), std::string::npos);

  // A second open while open gets the same device.
  const platform::DeviceHandle again = OpenDock();
  EXPECT_TRUE(Request(again, dock::IOCTL_DOCK_GET_WATCH_STATUS, in, status));
  EXPECT_TRUE(platform::CloseHandle(dock));
  EXPECT_NE(Log().find("CloseHandle(device)"), std::string::npos);
  EXPECT_NE(Log().find("closed"), std::string::npos);
  EXPECT_NE(Trace().find("WinUsb_Free"), std::string::npos);
  platform::CloseHandle(again);

  EXPECT_EQ(OpenDock("Z:\\no such folder\\no such file"), platform::INVALID_HANDLE_VALUE)
      << "another name goes to the system's own CreateFileA";
  EXPECT_EQ(platform::GetLastError(), 3u);  // ERROR_PATH_NOT_FOUND, the system's answer
}

// The card library's manual-reset events are the system's: zolpipe's interrupt thread sets them.
TEST(ZolpipeLibrary, RegisteredEventsAreSetByZolpipesInterruptThread) {
  ASSERT_EQ(DocksFound(), 1u);
  const platform::DeviceHandle dock = OpenDock();
  ASSERT_NE(dock, platform::INVALID_HANDLE_VALUE);
  std::array<std::shared_ptr<platform::Event>, dock::kDockEventSlots> events;
  std::array<platform::Event*, dock::kDockEventSlots> waited{};
  dock::DockEventSet set;
  for (size_t slot = 0; slot < events.size(); ++slot) {
    events[slot] = platform::Event::Create(true, false);
    set.events[slot] = events[slot]->handle();
    waited[slot] = events[slot].get();
    EXPECT_EQ(::WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(set.events[slot])), 0),
              static_cast<DWORD>(WAIT_TIMEOUT))
        << "a system event object, not signalled";
  }
  const auto in = set.Encode();
  std::array<uint8_t, 16> out{};
  ASSERT_TRUE(Request(dock, dock::IOCTL_DOCK_REGISTER_EVENTS, in, out));
  std::array<uint8_t, 1> answer{};
  std::array<uint8_t, 1> ask{};
  ASSERT_TRUE(Request(dock, dock::IOCTL_DOCK_CONNECT, ask, answer));
  EXPECT_EQ(answer[0], 1);
  // Bounded only so that a lost event ends the test; the dock connects within a fraction of it.
  const auto woken = platform::WaitForAny(waited, 30000);
  ASSERT_TRUE(woken.has_value()) << Log();
  EXPECT_EQ(*woken, static_cast<size_t>(dock::DOCK_EVENT_CONNECTED));
  EXPECT_NE(Log().find("signal event 3"), std::string::npos);
  EXPECT_TRUE(Request(dock, dock::IOCTL_DOCK_DISCONNECT, {}, {}));
  EXPECT_TRUE(platform::CloseHandle(dock));
}

// Run with ZOLPIPE_READONLY=1.
TEST(ZolpipeReadOnly, WritesAndTheWriteAndEraseConditionsAreBlockedReadsAndStatusWork) {
  ASSERT_EQ(DocksFound(), 1u);
  EXPECT_NE(Log().find("---- zolpipe loaded (writes blocked)"), std::string::npos) << Log();
  const platform::DeviceHandle dock = OpenDock();
  ASSERT_NE(dock, platform::INVALID_HANDLE_VALUE);
  EXPECT_NE(Log().find("(write blocked)"), std::string::npos);
  const dock::TransferCondition condition{0, 0x200, 0x400, 0x200};
  const auto in = condition.Encode();
  std::array<uint8_t, 16> out{};
  EXPECT_FALSE(Request(dock, dock::IOCTL_DOCK_SET_WRITE_CONDITION, in, out));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_WRITE_PROTECT);
  EXPECT_FALSE(Request(dock, dock::IOCTL_DOCK_SET_ERASE_CONDITION, in, out));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_WRITE_PROTECT);
  std::array<uint8_t, 512> block{};
  uint32_t moved = 7;
  EXPECT_FALSE(platform::WriteFile(dock, block, &moved));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_WRITE_PROTECT);
  EXPECT_EQ(moved, 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("BLOCKED write condition 00 00 00 00 00 02 00 00 00 04 00 00 00 02 00 00 "), std::string::npos) << log;
  EXPECT_NE(log.find("BLOCKED erase condition"), std::string::npos);
  EXPECT_NE(log.find("BLOCKED WriteFile(512)"), std::string::npos);
  EXPECT_EQ(Trace().find("WinUsb_WritePipe"), std::string::npos) << "nothing reached the dock";
  std::array<uint8_t, 4> status{};
  EXPECT_TRUE(Request(dock, dock::IOCTL_DOCK_GET_WATCH_STATUS, status, status));
  platform::CloseHandle(dock);
}

// Run against a dock that stalls the connect request while its status says the card is ready.
TEST(ZolpipeConnectFallback, ARejectedConnectWithTheCardReadySucceedsWithAnswerOne) {
  ASSERT_EQ(DocksFound(), 1u);
  const platform::DeviceHandle dock = OpenDock();
  ASSERT_NE(dock, platform::INVALID_HANDLE_VALUE);
  std::array<uint8_t, 1> ask{}, answer{};
  uint32_t returned = 0;
  ASSERT_TRUE(Request(dock, dock::IOCTL_DOCK_CONNECT, ask, answer, &returned)) << Log();
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(answer[0], 1);
  const std::string trace = Trace();
  const size_t connect = trace.find("WinUsb_ControlTransfer c1 11 0 0 1");
  ASSERT_NE(connect, std::string::npos) << trace;
  EXPECT_NE(trace.find("WinUsb_ControlTransfer c1 4 0 0 4", connect), std::string::npos) << "the status after the refusal";
  platform::CloseHandle(dock);
}

}  // namespace
