// The shim against a scripted USB device: what goes on the wire for each request, the open and
// abort sequences, discovery answers, the interrupt thread's failure count.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/testing/fake_usb.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/shim/zolpipe.hpp"
#include "platform/event.hpp"
#include "platform/last_error.hpp"

using namespace dock;
using namespace dock::shim;
using namespace dock::shim::testing;
using namespace dock::testing;
using platform::GetLastError;

namespace {

// SetUp gives its second device this same pair, so the search is expected to pick that one. The
// logged paths show it in lower case as vid_1209&pid_7a10, while the not-found message shows
// 1209:7A10.
const DockIdentity kDock{0x1209, 0x7A10};

// Googletest builds a new fixture for each test, so the bus, the scripted answers and the log
// folder start afresh and message counts can be exact. A test's Zolpipe is a local of the test
// body and is destroyed before these members, so the lines it logs while closing still have a
// folder to go to.
class ZolpipeFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<FakeUsbBus>();
    // The order matters twice: the foreign device comes first, so a search has to step over it,
    // and the dock comes last, so devices.pop_back() unplugs the dock and leaves the other device
    // listed.
    bus_->devices = {{0x046D, 0xC52B, 1, "1-3", "/dev/bus/usb/001/004"},
                     {kDock.vendor, kDock.product, 1, "1-1", "/dev/bus/usb/001/002"}};
    auto& answers = bus_->state->answers;
    // An entry left at its defaults lets the request succeed with no data. A request with no entry
    // at all stalls, which is why tests erase an entry to make the dock refuse.
    answers[DOCK_REQ_WRITE_CONDITION] = {};
    answers[DOCK_REQ_READ_CONDITION] = {};
    answers[DOCK_REQ_ERASE_CONDITION] = {};
    answers[DOCK_REQ_ABORT] = {};
    // The first byte holds the watch and connection flags, the second the card state. All zero
    // means that no watch is present, so a registration's seed read leaves the dock state as it
    // was.
    answers[DOCK_REQ_GET_STATUS] = {usb::UsbStatus::Ok, {0x00, 0x00, 0x00, 0x00}};
    answers[DOCK_REQ_GET_CID] = {usb::UsbStatus::Ok, std::vector<uint8_t>(16, 0xC1)};
    answers[DOCK_REQ_GET_CSD] = {usb::UsbStatus::Ok, std::vector<uint8_t>(16, 0xC5)};
    answers[DOCK_REQ_CONNECT] = {usb::UsbStatus::Ok, {0x01}};
    answers[DOCK_REQ_DISCONNECT] = {};
  }

  // Sets read_only explicitly, so the environment variable is not consulted. Two calls in one test
  // give two shims on the same bus that append to the same log file.
  std::unique_ptr<Zolpipe> Load(bool read_only = false) {
    ZolpipeOptions options;
    options.read_only = read_only;
    options.log_folder = folder_.path();
    options.identity = kDock;
    return std::make_unique<Zolpipe>(bus_, options);
  }

  // Reads the file again at each call and yields the messages without their time prefix. A vector
  // kept from an earlier call does not show later lines, so tests fetch it anew after each step
  // they want to check.
  std::vector<std::string> Messages() const { return LogMessages(folder_.path() / "zolpipe.log"); }

  ScratchFolder folder_;
  // Shared with the Zolpipe under test, which lets a test change devices, answers or refusals
  // while a pipe or channel is in use.
  std::shared_ptr<FakeUsbBus> bus_;
};

}  // namespace

TEST_F(ZolpipeFakeTest, LoadLineTellsWhetherWritesAreEnabled) {
  // The returned pointer is dropped at once. With no channel open the destructor logs nothing, so
  // each load leaves exactly one line.
  Load(false);
  Load(true);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "---- zolpipe loaded (writes ENABLED)");
  EXPECT_EQ(messages[1], "---- zolpipe loaded (writes blocked)");
}

TEST_F(ZolpipeFakeTest, EnumerationReportsOneDockAtMemberZeroOnly) {
  auto pipe = Load();
  EXPECT_EQ(pipe->GetClassDevs(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), kDeviceInfoSet);
  DeviceInterfaceData data;
  ASSERT_TRUE(pipe->EnumDeviceInterfaces(GUID_DOCK_INTERFACE, 0, &data));
  EXPECT_EQ(data.class_guid, GUID_DOCK_INTERFACE);
  EXPECT_EQ(data.flags, SPINT_ACTIVE);
  EXPECT_EQ(data.reserved, 0u);

  DeviceInterfaceData untouched;
  // An index other than 0 and a null data pointer are both refused before the bus is searched.
  // That is why the present line below is counted once although three calls have been made by
  // then.
  EXPECT_FALSE(pipe->EnumDeviceInterfaces(GUID_DOCK_INTERFACE, 1, &untouched));
  EXPECT_EQ(GetLastError(), platform::ERROR_NO_MORE_ITEMS) << "member 1 never exists, dock or not";
  EXPECT_FALSE(pipe->EnumDeviceInterfaces(GUID_DOCK_INTERFACE, 0, nullptr));
  EXPECT_EQ(GetLastError(), platform::ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(pipe->DestroyDeviceInfoList(kDeviceInfoSet));

  const auto messages = Messages();
  // 0x12 is DIGCF_PRESENT, 0x02, combined with DIGCF_DEVICEINTERFACE, 0x10.
  EXPECT_TRUE(HasMessage(messages, "SetupDiGetClassDevsA(flags=0x12)"));
  EXPECT_TRUE(HasMessage(messages, "usb dev: /dev/bus/usb/001/004#vid_046d&pid_c52b#1-3"));
  EXPECT_TRUE(HasMessage(messages, "usb dev: /dev/bus/usb/001/002#vid_1209&pid_7a10#1-1"));
  EXPECT_EQ(CountPrefix(messages, "enum: dock present"), 1u);

  // The bus is listed again at each enumeration, so the removal shows without loading a new shim.
  // DevicePaths then stops at member 0 and returns an empty list.
  bus_->devices.pop_back();
  EXPECT_FALSE(pipe->EnumDeviceInterfaces(GUID_DOCK_INTERFACE, 0, &data));
  EXPECT_EQ(GetLastError(), platform::ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(HasMessage(Messages(), "enum: dock not present"));
  EXPECT_TRUE(pipe->DevicePaths().empty());
}

// Sixteen is the sum of the four leading bytes, the eleven characters of the path and its
// terminator. The path therefore starts at byte 4 and its terminator lands on byte 15.
TEST_F(ZolpipeFakeTest, DetailNeedsSixteenBytesAndHoldsThePathFromByteFour) {
  auto pipe = Load();
  uint32_t required = 0;
  std::array<uint8_t, 15> small{};
  EXPECT_FALSE(pipe->GetDeviceInterfaceDetail(small, &required));
  EXPECT_EQ(GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 16u);
  required = 0;
  // An empty buffer works as the size query: the call fails, but the required size has been
  // written before the length is checked. Resetting required to 0 first proves that this call
  // wrote it.
  EXPECT_FALSE(pipe->GetDeviceInterfaceDetail({}, &required));
  EXPECT_EQ(required, 16u);

  std::array<uint8_t, 16> detail{5, 0, 0, 0};
  ASSERT_TRUE(pipe->GetDeviceInterfaceDetail(detail, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail.data() + 4)), "\\\\.\\ZOLPIPE");
  EXPECT_EQ(detail[15], 0) << "terminated within the 16 bytes";

  EXPECT_EQ(pipe->DevicePaths(), std::vector<std::string>{"\\\\.\\ZOLPIPE"});
}

TEST_F(ZolpipeFakeTest, ClassDescriptionFallsBackToUsb) {
  auto pipe = Load();
  // Five characters is the smallest buffer accepted. The four reported as required are the three
  // letters and the terminator.
  std::array<char, 5> text{};
  uint32_t required = 0;
  ASSERT_TRUE(pipe->GetClassDescription(text, &required));
  EXPECT_STREQ(text.data(), "USB");
  EXPECT_EQ(required, 4u);
  std::array<char, 4> small{};
  EXPECT_FALSE(pipe->GetClassDescription(small, &required));
  EXPECT_EQ(GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(ZolpipeFakeTest, OpenComparesElevenCharactersIgnoringCaseAndSharesTheChannel) {
  auto pipe = Load();
  // This name has ten characters, one fewer than are compared, so it is refused for its length
  // before a character is looked at.
  EXPECT_EQ(pipe->Open("\\\\.\\ZOLPIP"), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(pipe->Open("/dev/null"), nullptr);
  EXPECT_TRUE(Messages().size() == 1) << "names that are not the dock's are not logged";

  // Only the first eleven characters count, so a trailing \0 (a backslash and a digit) or any
  // other suffix still names the dock.
  auto first = pipe->Open("\\\\.\\zolpipe\\0");
  ASSERT_NE(first, nullptr);
  auto second = pipe->Open("\\\\.\\ZoLpIpEanything");
  EXPECT_EQ(second, first) << "a second open returns the same channel";

  {
    // The time-outs are set once, between opening the device and handing out the channel. The
    // interrupt pipe has a much shorter one, so its thread gets back to its stop flag within about
    // half a second.
    std::lock_guard g(bus_->state->lock);
    EXPECT_EQ(bus_->state->timeouts[EP_BULK_IN], 20000u);
    EXPECT_EQ(bus_->state->timeouts[EP_BULK_OUT], 20000u);
    EXPECT_EQ(bus_->state->timeouts[EP_INTERRUPT], 500u);
  }
  const auto messages = Messages();
  EXPECT_TRUE(HasMessage(messages, "CreateFileA(\\\\.\\zolpipe\\0)"));
  EXPECT_TRUE(HasMessage(messages, "opened /dev/bus/usb/001/002#vid_1209&pid_7a10#1-1 (write ENABLED)"));
  // The second open returned early, so the device was opened and logged a single time although the
  // caller holds two pointers.
  EXPECT_EQ(CountPrefix(messages, "opened "), 1u);

  EXPECT_TRUE(first->Close());
  EXPECT_FALSE(first->Close());
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_HANDLE);
  uint32_t got = 0;
  std::array<uint8_t, 4> out{};
  // Both pointers are the same object, so closing through one closes the other. The device pointer
  // is null by now and the request ends before it is logged, which keeps "closed" as the last
  // line.
  EXPECT_FALSE(second->DeviceIoControl(IOCTL_DOCK_GET_WATCH_STATUS, {}, out, &got));
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_HANDLE);
  const auto after = Messages();
  EXPECT_TRUE(HasMessage(after, "CloseHandle(device)"));
  EXPECT_EQ(after.back(), "closed");

  auto reopened = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(reopened, nullptr);
  // The comparison is sound because first still keeps the closed channel alive, so the new one
  // cannot have been placed at the same address.
  EXPECT_NE(reopened, first) << "after a close an open starts a new channel";
}

TEST_F(ZolpipeFakeTest, LongDevicePathsAreLoggedWholeAndHandedOnLimited) {
  // Paths longer than the copy handed on, and than a log line's usual buffer; the match text of
  // the second sits beyond the limit.
  const std::string deep = "/dev/bus/usb/" + std::string(1500, 'd');
  // The dock's own path is 605 characters long and its vid/pid text follows after that, past the
  // limit of 511. A search that cut the path before matching would miss the dock.
  bus_->devices = {{0x046D, 0xC52B, 1, "1-3", deep}, {kDock.vendor, kDock.product, 1, "1-1", "/dev/" + std::string(600, 'x')}};
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr) << "the match looks at the whole path";
  // For the dock this makes 605 characters, then # with 17 characters of match text, then # with
  // the three of the port path: 627 in all.
  const std::string whole = UsbDevicePathText(bus_->devices[1]);
  ASSERT_GT(whole.size(), 600u);
  const auto messages = Messages();
  EXPECT_TRUE(HasMessage(messages, "usb dev: " + UsbDevicePathText(bus_->devices[0])));
  EXPECT_TRUE(HasMessage(messages, "usb dev: " + whole));
  // The limit leaves room for a terminator in 512 bytes. The copy kept here is "/dev/" with 506 of
  // the x characters and has lost the vid/pid text, so it serves for display and not for matching.
  EXPECT_EQ(pipe->open_device_path(), whole.substr(0, 511));
  EXPECT_TRUE(HasMessage(messages, "opened " + whole.substr(0, 511) + " (write ENABLED)"));
}

TEST_F(ZolpipeFakeTest, OpenFailuresAreLoggedAndReportFileNotFound) {
  {
    ZolpipeOptions options;
    options.log_folder = folder_.path();
    options.identity = kDock;
    // A null bus counts as a USB layer that is not available; Open has to notice it before it
    // lists or opens anything.
    Zolpipe no_usb(nullptr, options);
    EXPECT_EQ(no_usb.Open("\\\\.\\ZOLPIPE\\0"), nullptr);
    EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Messages().back(), "winusb.dll not available");
  }
  // A USB layer that cannot start is tried again at the next discovery and open.
  {
    // The first failing start is used up by Open, the second by the first DevicePaths call. The
    // second DevicePaths call makes the third attempt and finds the dock. Loading itself does not
    // try to start the layer.
    bus_->failing_starts = 2;
    auto later = Load();
    EXPECT_EQ(later->Open("\\\\.\\ZOLPIPE\\0"), nullptr);
    EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Messages().back(), "winusb.dll not available");
    EXPECT_TRUE(later->DevicePaths().empty());
    EXPECT_EQ(CountPrefix(Messages(), "enum: dock not present"), 0u) << "no USB layer is no answer about the dock";
    EXPECT_EQ(later->DevicePaths().size(), 1u) << "the third start works";
    auto channel = later->Open("\\\\.\\ZOLPIPE\\0");
    ASSERT_NE(channel, nullptr);
    channel->Close();
  }
  auto pipe = Load();
  // The log keeps the bus's own error, 5, while the caller sees the same file-not-found code as
  // for an absent dock.
  bus_->refuse_open = true;
  EXPECT_EQ(pipe->Open("\\\\.\\ZOLPIPE\\0"), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Messages().back(), "CreateFile(/dev/bus/usb/001/002#vid_1209&pid_7a10#1-1) failed 5");

  // refuse_open is still set, but with the dock gone the search fails first and the bus is not
  // asked to open a device.
  bus_->devices.pop_back();
  EXPECT_EQ(pipe->Open("\\\\.\\ZOLPIPE\\0"), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Messages().back(), "dock 1209:7A10 not found under WinUSB");
}

TEST_F(ZolpipeFakeTest, RequestsGoOutAsTheirVendorRequests) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  // The expected calls are compared as a whole list, so an extra or reordered transfer fails the
  // case too. An empty list means the shim answers from itself without asking the dock.
  struct Case {
    uint32_t code;
    size_t in, out;
    std::vector<std::string> calls;
    uint32_t returned;
  };
  // Encodes as four little-endian words: 0, the start 0x200, the end 0x2200 (start plus 8192) and
  // the length 0x2000. The log line checked further down shows these bytes.
  const std::array<uint8_t, 16> condition = TransferCondition::ForRange(0x200, 8192).Encode();
  // In the control entries 41 is a vendor request towards the device and c1 one that reads from
  // it, followed by the request number; the last figure is the length of the data stage. The abort
  // case fixes an order: both bulk pipes are aborted, then the dock is told, then both pipes are
  // reset.
  const Case cases[] = {
      {IOCTL_DOCK_SET_WRITE_CONDITION, 16, 16, {"control 41 00 0000 16"}, 0},
      {IOCTL_DOCK_SET_READ_CONDITION, 16, 16, {"control 41 01 0000 16"}, 0},
      {IOCTL_DOCK_SET_ERASE_CONDITION, 16, 0, {"control 41 02 0000 16"}, 0},
      {IOCTL_DOCK_GET_WATCH_STATUS, 4, 4, {"control c1 04 0000 4"}, 4},
      {IOCTL_DOCK_GET_CID, 16, 16, {"control c1 09 0000 16"}, 16},
      {IOCTL_DOCK_GET_CSD, 16, 16, {"control c1 0a 0000 16"}, 16},
      {IOCTL_DOCK_CONNECT, 1, 1, {"control c1 0b 0000 1"}, 1},
      {IOCTL_DOCK_DISCONNECT, 0, 0, {"control 41 0c 0000 0"}, 0},
      {IOCTL_DOCK_ABORT_TRANSFER, 0, 0, {"abort 82", "abort 01", "control 41 03 0000 0", "reset 82", "reset 01"}, 0},
      {IOCTL_DOCK_GET_STRING_DESCRIPTOR, 128, 128, {"string 3 0409 128"}, 6},
      {IOCTL_DOCK_SELECT_ALT_SETTING, 4, 4, {}, 4},
      {IOCTL_DOCK_GET_ALT_SETTING, 4, 4, {}, 4},
      {IOCTL_DOCK_GET_INTERFACE_LIST, 16, 16, {}, 4},
  };
  for (const auto& c : cases) {
    bus_->state->Clear();
    std::vector<uint8_t> in(c.in, 0), out(c.out, 0xEE);
    if (c.in >= 16) std::copy(condition.begin(), condition.end(), in.begin());
    // Has to come after the copy above, whose first byte is 0; the string index is read from the
    // first input byte.
    if (c.code == IOCTL_DOCK_GET_STRING_DESCRIPTOR) in[0] = 3;
    // Starts at a value that no case expects, so a call that forgot to write the count would be
    // noticed.
    uint32_t returned = 99;
    EXPECT_TRUE(channel->DeviceIoControl(c.code, in, out, &returned)) << std::hex << c.code;
    EXPECT_EQ(returned, c.returned) << std::hex << c.code;
    EXPECT_EQ(bus_->state->Calls(), c.calls) << std::hex << c.code;
  }
  // The condition travels as given, in its data stage.
  bus_->state->Clear();
  std::vector<uint8_t> out(16);
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_SET_WRITE_CONDITION, condition, out, nullptr));
  // The log shows a space after each byte, hence the two spaces before the arrow. The output part
  // is empty because a condition returns no data, even though the caller supplied a 16-byte
  // buffer.
  EXPECT_TRUE(HasMessage(Messages(), "ioctl 0x220010 in[16]=00 00 00 00 00 02 00 00 00 22 00 00 00 20 00 00  -> ok out[0]="));
  std::array<uint8_t, 16> cid{};
  uint32_t n = 0;
  // An empty input is accepted here: the identification requests look only at the size of the
  // output.
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_GET_CID, {}, cid, &n));
  EXPECT_EQ(cid[0], 0xC1);
  EXPECT_TRUE(HasMessage(Messages(),
                         "ioctl 0x220034 in[0]= -> ok out[16]=c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 c1 "));
}

TEST_F(ZolpipeFakeTest, MalformedRequestsFailWithoutUsbTraffic) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  struct Case {
    uint32_t code;
    size_t in, out;
    uint32_t error;
  };
  // Most sizes are one byte short of the limit or zero, to pin where each check sits. These checks
  // come before the request is sent, which the empty call list proves. The requests the shim does
  // not handle fail with an invalid-function code whatever their sizes are.
  const Case cases[] = {
      {IOCTL_DOCK_GET_ALT_SETTING, 4, 3, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_GET_INTERFACE_LIST, 16, 3, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_SET_WRITE_CONDITION, 15, 16, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_SET_READ_CONDITION, 0, 16, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_SET_ERASE_CONDITION, 8, 0, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_GET_WATCH_STATUS, 4, 3, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_GET_CID, 16, 15, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_GET_CSD, 16, 0, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_CONNECT, 1, 0, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_GET_STRING_DESCRIPTOR, 128, 0, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_REGISTER_EVENTS, 15, 16, platform::ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, 0, 18, platform::ERROR_INVALID_FUNCTION},
      {IOCTL_DOCK_GET_CONFIG_DESCRIPTOR, 0, 256, platform::ERROR_INVALID_FUNCTION},
      {IOCTL_DOCK_CONTROL_REQUEST, 16, 16, platform::ERROR_INVALID_FUNCTION},
      {0x220000, 0, 0, platform::ERROR_INVALID_FUNCTION},
      {0x220020, 4, 4, platform::ERROR_INVALID_FUNCTION},
      {0x12345678, 4, 4, platform::ERROR_INVALID_FUNCTION},
  };
  for (const auto& c : cases) {
    bus_->state->Clear();
    std::vector<uint8_t> in(c.in, 0), out(c.out, 0);
    uint32_t returned = 99;
    EXPECT_FALSE(channel->DeviceIoControl(c.code, in, out, &returned)) << std::hex << c.code;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.code;
    EXPECT_EQ(returned, 0u) << std::hex << c.code;
    EXPECT_TRUE(bus_->state->Calls().empty()) << std::hex << c.code;
  }
  // Zero-length transfers.
  bus_->state->Clear();
  // Both calls clear the count before anything else, and an empty buffer is turned down without
  // touching a pipe.
  uint32_t moved = 99;
  EXPECT_FALSE(channel->Read({}, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(channel->Write({}, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(moved, 0u);
  EXPECT_TRUE(bus_->state->Calls().empty());
  const auto messages = Messages();
  EXPECT_TRUE(HasMessage(messages, "UNHANDLED ioctl 0x220190 in=0 out=18"));
  EXPECT_TRUE(HasMessage(messages, "UNHANDLED ioctl 0x12345678 in=4 out=4"));
  // 87 is ERROR_INVALID_PARAMETER. The read line also tells how many bytes arrived; the write line
  // does not.
  EXPECT_TRUE(HasMessage(messages, "ReadFile(0) FAIL err 87 (got 0)"));
  EXPECT_TRUE(HasMessage(messages, "WriteFile(0) FAIL err 87"));
}

TEST_F(ZolpipeFakeTest, SelectAltSettingSucceedsWithAnyOutput) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  // Two bytes cannot hold the four-byte result, so nothing is written and the count stays 0, but
  // the request still succeeds. GET_ALT_SETTING fails in the same situation.
  std::array<uint8_t, 2> small{0xAA, 0xAA};
  uint32_t returned = 99;
  EXPECT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_SELECT_ALT_SETTING, {}, small, &returned));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(small[0], 0xAA);
}

TEST_F(ZolpipeFakeTest, FailedVendorRequestWithoutCodeReportsGenFailure) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  // A stall has no code of its own and becomes the general failure, while a vanished device keeps
  // a code that callers can tell apart.
  bus_->state->answers.erase(DOCK_REQ_GET_CSD);  // stalls
  bus_->state->answers[DOCK_REQ_GET_CID] = {usb::UsbStatus::NoDevice, {}};
  std::array<uint8_t, 16> out{};
  uint32_t returned = 99;
  EXPECT_FALSE(channel->DeviceIoControl(IOCTL_DOCK_GET_CSD, {}, out, &returned));
  EXPECT_EQ(GetLastError(), platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(channel->DeviceIoControl(IOCTL_DOCK_GET_CID, {}, out, &returned));
  EXPECT_EQ(GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(HasMessage(Messages(), "ioctl 0x220038 in[0]= -> FAIL out[0]="));
}

namespace {
// Packs the four handles in slot order, four bytes for each, into the 16 bytes a registration
// takes. The caller must keep the events themselves, as only their handles travel.
std::array<uint8_t, 16> EventSet(const std::array<std::shared_ptr<platform::Event>, 4>& events) {
  DockEventSet set;
  for (size_t i = 0; i < 4; ++i) set.events[i] = events[i]->handle();
  return set.Encode();
}
// The events start unset, and the tests reset them by hand between steps, so a signal from one
// step is not mistaken for one from the next.
std::array<std::shared_ptr<platform::Event>, 4> MakeEvents() {
  return {platform::Event::Create(true, false), platform::Event::Create(true, false),
          platform::Event::Create(true, false), platform::Event::Create(true, false)};
}
}  // namespace

TEST_F(ZolpipeFakeTest, TwentyFailuresInARowAreToleratedTheTwentyFirstSignalsDeviceGone) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  {
    std::lock_guard g(bus_->state->lock);
    auto& reads = bus_->state->interrupt_reads;
    // Twenty is the most that is tolerated. Without the reset by the report in the middle, the
    // first failure of the second batch would already end the thread.
    for (int i = 0; i < 20; ++i) reads.push_back({usb::UsbStatus::Io, {}});
    reads.push_back({usb::UsbStatus::Ok, {0x00, 0x11, 0x22, 0x33}});  // a report resets the count
    for (int i = 0; i < 20; ++i) reads.push_back({usb::UsbStatus::Io, {}});
    for (int i = 0; i < 5; ++i) reads.push_back({usb::UsbStatus::Timeout, {}});  // not counted
  }
  const auto events = MakeEvents();
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_REGISTER_EVENTS, EventSet(events), {}, nullptr));
  // 40 counted failures take 4 s of pauses; wait for the queue to drain.
  for (int i = 0; i < 120; ++i) {
    {
      std::lock_guard g(bus_->state->lock);
      if (bus_->state->interrupt_reads.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(events[DOCK_EVENT_DEVICE_GONE]->IsSet());
  EXPECT_TRUE(HasMessage(Messages(), "intr: 00 11 22 33"));

  {
    std::lock_guard g(bus_->state->lock);
    // The time-outs neither counted nor cleared anything, so the count still stands at 20 and the
    // first of these failures is already the one too many. The rest stay in the queue, where a
    // thread still running would be seen to take them.
    for (int i = 0; i < 21; ++i) bus_->state->interrupt_reads.push_back({usb::UsbStatus::Io, {}});
  }
  EXPECT_TRUE(events[DOCK_EVENT_DEVICE_GONE]->Wait(5000));
  EXPECT_FALSE(events[DOCK_EVENT_WATCH_REMOVED]->IsSet());
  EXPECT_TRUE(HasMessage(Messages(), "intr: pipe failing (err 31), signalling device-gone"));

  // The thread has ended; it reads nothing more, and a registration does not restart it.
  uint32_t reads_before = 0;
  {
    std::lock_guard g(bus_->state->lock);
    reads_before = bus_->state->interrupt_reads_done;
  }
  // The ended thread has not been joined yet, and the channel takes that as already having one.
  // The registration itself still succeeds.
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_REGISTER_EVENTS, EventSet(events), {}, nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // This guard is the last local declared, so it unlocks before the channel and the pipe are
  // destroyed and the closing sequence runs.
  std::lock_guard g(bus_->state->lock);
  EXPECT_EQ(bus_->state->interrupt_reads_done, reads_before);
}

TEST_F(ZolpipeFakeTest, CloseDuringARegistrationLeavesNoThreadBehind) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  // The order being staged: the registration sits in its status read for 300 ms, Close begins
  // after 100 ms and marks the channel closed, then waits for the lock. When the read returns, the
  // registration must see the mark and start no thread.
  bus_->state->answers[DOCK_REQ_GET_STATUS].delay_ms = 300;  // the seed read holds the request lock
  const auto events = MakeEvents();
  auto registering = std::async(std::launch::async, [&] {
    return channel->DeviceIoControl(IOCTL_DOCK_REGISTER_EVENTS, EventSet(events), {}, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(channel->Close());
  registering.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard g(bus_->state->lock);
    EXPECT_EQ(bus_->state->interrupt_reads_done, 0u) << "no interrupt thread runs on a closed channel";
  }
  // The registration logs its request line before it lets go of the lock that Close waits for, so
  // "closed" has to come after it.
  EXPECT_EQ(Messages().back(), "closed");
}

TEST_F(ZolpipeFakeTest, ConnectFallsBackToTheStatusWhenTheDockRefuses) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  bus_->state->answers.erase(DOCK_REQ_CONNECT);
  struct Case {
    std::vector<uint8_t> status;
    usb::UsbStatus read;
    bool ok;
  };
  // Success needs three things: the status read works, it delivers at least two bytes, and the
  // second byte says that the card is ready, which is 3 here. Each failing case breaks one of
  // them.
  const Case cases[] = {
      {{0x03, 0x03, 0x00, 0x00}, usb::UsbStatus::Ok, true},
      {{0x01, 0x02, 0x00, 0x00}, usb::UsbStatus::Ok, false},
      {{0x03, 0x03, 0x00, 0x00}, usb::UsbStatus::Stall, false},
      {{0x03}, usb::UsbStatus::Ok, false},  // byte 1 never came
  };
  for (const auto& c : cases) {
    bus_->state->answers[DOCK_REQ_GET_STATUS] = {c.read, c.status};
    bus_->state->Clear();
    std::array<uint8_t, 1> answer{0};
    uint32_t returned = 99;
    EXPECT_EQ(channel->DeviceIoControl(IOCTL_DOCK_CONNECT, std::array<uint8_t, 1>{0}, answer, &returned), c.ok);
    // The refused connect comes first and the status read follows in all four cases, even where
    // the result is a failure.
    EXPECT_EQ(bus_->state->Calls(), (std::vector<std::string>{"control c1 0b 0000 1", "control c1 04 0000 4"}));
    if (c.ok) {
      EXPECT_EQ(answer[0], 1);
      EXPECT_EQ(returned, 1u);
    } else {
      EXPECT_EQ(GetLastError(), platform::ERROR_GEN_FAILURE);
      EXPECT_EQ(returned, 0u);
    }
    // The dock state changes before the request is sent, so a refusal leaves the connection armed
    // and a later report can still complete it.
    EXPECT_EQ(pipe->machine().state, DockState::WatchPresent);
    EXPECT_TRUE(pipe->machine().connect_armed);
  }
}

TEST_F(ZolpipeFakeTest, OneReportSignalsAtMostOneSlotAndOnlyAnAskedForConnection) {
  auto pipe = Load();
  auto channel = pipe->Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr);
  const auto events = MakeEvents();
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_REGISTER_EVENTS, EventSet(events), {}, nullptr));
  // Queues one interrupt report whose first byte carries the flags: bit 0 for a watch, bit 1 for a
  // connection. The interrupt thread takes it on its next read.
  auto feed = [&](uint8_t flags) {
    std::lock_guard g(bus_->state->lock);
    bus_->state->interrupt_reads.push_back({usb::UsbStatus::Ok, {flags, 0, 0, 0}});
  };
  // Waits up to a second for the queue to empty, then 50 ms more, because a report has left the
  // queue before its event is signalled.
  auto settle = [&] {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard g(bus_->state->lock);
        if (bus_->state->interrupt_reads.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // Not asked for: 0x03 in state 1 only attaches.
  feed(0x03);
  settle();
  EXPECT_TRUE(events[DOCK_EVENT_WATCH_ATTACHED]->IsSet());
  EXPECT_FALSE(events[DOCK_EVENT_CONNECTED]->IsSet());
  EXPECT_EQ(pipe->machine().state, DockState::WatchPresent);
  for (auto& e : events) e->Reset();

  {
    // While it waits for the connection the thread also polls the status: a watch, no connection.
    std::lock_guard g(bus_->state->lock);
    // Without this the poll would still see the all-zero status from SetUp, which says that no
    // watch is there, and could disturb the sequence being tested.
    bus_->state->answers[DOCK_REQ_GET_STATUS] = {usb::UsbStatus::Ok, {0x01, 0x01, 0x00, 0x00}};
  }
  std::array<uint8_t, 1> answer{};
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_CONNECT, std::array<uint8_t, 1>{0}, answer, nullptr));
  feed(0x00);  // the watch leaves: state 1, still armed
  settle();
  EXPECT_TRUE(events[DOCK_EVENT_WATCH_REMOVED]->IsSet());
  for (auto& e : events) e->Reset();
  feed(0x03);  // one report with both bits in state 1: attached, then connected; only the last is told
  settle();
  EXPECT_TRUE(events[DOCK_EVENT_CONNECTED]->IsSet());
  EXPECT_FALSE(events[DOCK_EVENT_WATCH_ATTACHED]->IsSet());
  EXPECT_EQ(pipe->machine().state, DockState::Connected);
  for (auto& e : events) e->Reset();
  feed(0x03);  // nothing changes, nothing is told
  settle();
  for (auto& e : events) EXPECT_FALSE(e->IsSet());
  feed(0x00);
  settle();
  EXPECT_TRUE(events[DOCK_EVENT_WATCH_REMOVED]->IsSet());
  for (auto& e : events) e->Reset();
  feed(0x02);  // connected without a watch, in state 1: nothing
  settle();
  for (auto& e : events) EXPECT_FALSE(e->IsSet());
  EXPECT_EQ(pipe->machine().state, DockState::NoWatch);
  const auto messages = Messages();
  EXPECT_TRUE(HasMessage(messages, "intr: 03 00 00 00"));
  // 03 are the flags of the report, 3 the state reached and 3 the slot signalled. The attachment
  // in the same report is passed over in both the log and the events.
  EXPECT_TRUE(HasMessage(messages, "intr flags 03 -> state 3, signal event 3"));
  // The four are the first attachment, the removal, the connection and the second removal. The
  // repeated 0x03 and the lone 0x02 leave no line, and neither do the status polls.
  EXPECT_EQ(CountPrefix(messages, "intr flags "), 4u) << "one line per report that signals";
  EXPECT_EQ(CountPrefix(messages, "status flags "), 0u);
}
