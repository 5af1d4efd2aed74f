#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/testing/device_contract.hpp"
#include "dock/usb/usb_device.hpp"
#include "platform/last_error.hpp"

namespace dock::contract {

using platform::GetLastError;
using Clock = std::chrono::steady_clock;

// GoogleTest puts this into the test's name, so it must be unique among the rigs and hold just
// letters, digits and underscores.
std::string RigKindName(const ::testing::TestParamInfo<RigKind>& info) { return info.param.name; }

MonitorEvents::MonitorEvents() {
  for (auto& e : events) e = platform::Event::Create(true, false);
}

// Puts the handle of events[i] into slot i, so the DOCK_EVENT_ index the driver signals is the one
// OnlyThisSignalled() checks.
std::array<uint8_t, 16> MonitorEvents::Encode() const {
  DockEventSet set;
  for (size_t i = 0; i < events.size(); ++i) set.events[i] = events[i]->handle();
  return set.Encode();
}

// Waits up to timeout_ms for the wanted slot, then lets settle_ms pass before it looks at the
// others, so a wrong event that comes shortly after the right one still fails the check. A slot
// left set by an earlier step fails it too, which is why tests with several steps call ResetAll()
// in between.
bool MonitorEvents::OnlyThisSignalled(int slot, uint32_t timeout_ms, uint32_t settle_ms) const {
  if (!events[static_cast<size_t>(slot)]->Wait(timeout_ms)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  for (size_t i = 0; i < events.size(); ++i)
    if (static_cast<int>(i) != slot && events[i]->IsSet()) return false;
  return true;
}

std::string MonitorEvents::Signalled() const {
  std::string slots = "; signalled:";
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i]->IsSet()) slots += " " + std::to_string(i);
  return slots;
}

bool MonitorEvents::NoneSignalled() const {
  return std::none_of(events.begin(), events.end(), [](const auto& e) { return e->IsSet(); });
}

void MonitorEvents::ResetAll() const {
  for (const auto& e : events) e->Reset();
}

void DeviceContract::Start(const RigOptions& options) {
  ASSERT_NE(GetParam().answers, nullptr) << "a transport joins with its row of answers";
  rig_ = GetParam().make(options);
  ASSERT_NE(rig_, nullptr);
}

// GoogleTest runs this after a failed assertion too, so channel_ may still be null. The channel
// came from the rig's transport and is therefore closed and released before the rig.
void DeviceContract::TearDown() {
  if (channel_) channel_->Close();
  channel_.reset();
  rig_.reset();
}

// Gives null unless exactly one dock is listed.
std::shared_ptr<DockChannel> DeviceContract::OpenDock() {
  const auto paths = rig_->transport().DevicePaths();
  if (paths.size() != 1) return nullptr;
  return rig_->transport().Open(paths[0] + kUnitSuffix);
}

bool DeviceContract::Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) {
  return channel_->DeviceIoControl(code, in, out, returned);
}

// An empty result means that the request failed or gave something other than 4 bytes, which keeps
// a dead dock apart from a status with no flags set.
std::optional<WatchStatus> DeviceContract::Status() {
  std::array<uint8_t, 4> in{}, out{};
  uint32_t n = 0;
  if (!Request(IOCTL_DOCK_GET_WATCH_STATUS, in, out, &n) || n != 4) return std::nullopt;
  return WatchStatus::Decode(out);
}

// A nonzero answer byte is not taken as proof of the connection; the status has to show it. It is
// polled up to 200 times with 10 ms between, about 2 seconds plus the time of the requests. A
// failed poll does not end the loop, unlike in WaitUntilReady().
bool DeviceContract::Connect() {
  std::array<uint8_t, 1> in{}, answer{};
  uint32_t n = 0;
  if (!Request(IOCTL_DOCK_CONNECT, in, answer, &n) || n != 1 || answer[0] == 0) return false;
  for (int i = 0; i < 200; ++i) {
    auto s = Status();
    if (s && s->connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Gives up at once when the status cannot be read, reports a failure or shows no watch; a status
// that is merely not ready yet is polled until the time is up.
bool DeviceContract::WaitUntilReady(uint32_t timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    auto s = Status();
    if (!s || s->failed() || !s->present()) return false;
    if (s->ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Compares whole lines, trailing spaces included, so text that varies from run to run cannot be
// looked up this way.
bool DeviceContract::HasLogLine(const std::string& line) {
  const auto messages = rig_->LogMessages();
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

namespace {

// The product alone repeats after 256 bytes, so the block number i >> 9 is mixed in to tell
// neighbouring 512-byte blocks apart. With seed 0x5C, byte 0 is 0x5C; byte 512 gives 67164, whose
// low byte is again 0x5C, and XOR 1 makes it 0x5D.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
  return data;
}

// Moves a whole buffer as the card library does: repeats the call until everything has moved.
bool WriteAll(DockChannel& channel, std::span<const uint8_t> data) {
  // A success may move less than was asked for, so done advances by the reported count and the
  // next call gets the rest.
  size_t done = 0;
  while (done < data.size()) {
    uint32_t moved = 0;
    if (!channel.Write(data.subspan(done), &moved)) return false;
    done += moved;
  }
  return true;
}
bool ReadAll(DockChannel& channel, std::span<uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    uint32_t moved = 0;
    if (!channel.Read(data.subspan(done), &moved)) return false;
    done += moved;
  }
  return true;
}

}  // namespace

TEST_P(DeviceContract, DiscoveryListsOneDockThatOpensOnceAndIsShared) {
  Start();
  const auto paths = rig_->transport().DevicePaths();
  ASSERT_EQ(paths.size(), 1u);
  channel_ = rig_->transport().Open(paths[0] + kUnitSuffix);
  ASSERT_NE(channel_, nullptr) << "error " << GetLastError();
  // The path in another letter case must reach the same channel. The character is passed to
  // tolower as unsigned because a negative value would be undefined behaviour.
  std::string lower = paths[0];
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(rig_->transport().Open(lower + kUnitSuffix), channel_) << "a second open gives the same channel";
  std::array<uint8_t, 4> in{}, out{0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t n = 0;
  ASSERT_TRUE(Request(IOCTL_DOCK_GET_ALT_SETTING, in, out, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST_P(DeviceContract, NoDockMeansNoPathAndAFailedOpen) {
  Start();
  rig_->Unplug();
  EXPECT_TRUE(rig_->transport().DevicePaths().empty());
  EXPECT_EQ(rig_->transport().Open(std::string(answers().device_path) + kUnitSuffix), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST_P(DeviceContract, ShortBuffersFailWithoutUsbTraffic) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  struct Case {
    const char* what;
    uint32_t code;
    size_t in, out;
  };
  // Sizes below what the request accepts, many by a single byte. CID fills 16 bytes, for example,
  // so an output of 15 must be refused and not filled in part.
  const Case cases[] = {
      {"alt setting, 3-byte output", IOCTL_DOCK_GET_ALT_SETTING, 4, 3},
      {"interface list, 3-byte output", IOCTL_DOCK_GET_INTERFACE_LIST, 16, 3},
      {"write condition, 15 bytes", IOCTL_DOCK_SET_WRITE_CONDITION, 15, 16},
      {"read condition, 15 bytes", IOCTL_DOCK_SET_READ_CONDITION, 15, 16},
      {"read condition, none", IOCTL_DOCK_SET_READ_CONDITION, 0, 16},
      {"erase condition, 12 bytes", IOCTL_DOCK_SET_ERASE_CONDITION, 12, 0},
      {"status, 3-byte output", IOCTL_DOCK_GET_WATCH_STATUS, 4, 3},
      {"CID, 15-byte output", IOCTL_DOCK_GET_CID, 16, 15},
      {"CSD, no output", IOCTL_DOCK_GET_CSD, 16, 0},
      {"connect, no output", IOCTL_DOCK_CONNECT, 1, 0},
      {"string, no output", IOCTL_DOCK_GET_STRING_DESCRIPTOR, 128, 0},
      {"events, 12 bytes", IOCTL_DOCK_REGISTER_EVENTS, 12, 16},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> in(c.in, 0), out(c.out, 0xAB);
    // n starts at 77 and the output at 0xAB, so a count set to 0 and an untouched buffer can be
    // told from values left over or written. The unchanged call counter shows that sizes are
    // checked before the dock is asked.
    const uint64_t before = rig_->usb_calls().calls;
    uint32_t n = 77;
    EXPECT_FALSE(Request(c.code, in, out, &n)) << c.what;
    EXPECT_EQ(GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER) << c.what;
    EXPECT_EQ(n, 0u) << c.what;
    EXPECT_EQ(rig_->usb_calls().calls, before) << c.what << " reached the USB";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAB; })) << c.what;
  }
}

TEST_P(DeviceContract, InterfaceListHoldsOneEntryNamingItsString) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  std::array<uint8_t, 16> in{}, out{};
  uint32_t n = 0;
  ASSERT_TRUE(Request(IOCTL_DOCK_GET_INTERFACE_LIST, in, out, &n));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(InterfaceEntry::Decode(out), answers().interface_entry);
  // The dock's interface string, as the card library reads it, whether or not the entry names it.
  std::array<uint8_t, 128> index{3}, raw{};
  ASSERT_TRUE(Request(IOCTL_DOCK_GET_STRING_DESCRIPTOR, index, raw, &n));
  ASSERT_GE(n, 2u);
  EXPECT_EQ(raw[1], 3) << "a string descriptor";
  const auto expected = rig_->model().StringDescriptor(3, 0x0409);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(usb::StringDescriptorText(std::span(raw).first(n)), usb::StringDescriptorText(*expected));
}

TEST_P(DeviceContract, UnknownCodesFailAsInvalidFunction) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  const auto served = answers().served_codes;
  for (uint32_t code : {IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, 0x220020u, 0x2201A4u, 0x00220004u + 2u}) {
    std::array<uint8_t, 32> in{}, out{};
    const uint64_t before = rig_->usb_calls().calls;
    if (std::find(served.begin(), served.end(), code) != served.end()) {
      EXPECT_TRUE(Request(code, in, out)) << std::hex << code << " error " << GetLastError();
      continue;
    }
    EXPECT_FALSE(Request(code, in, out)) << std::hex << code;
    EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_FUNCTION) << std::hex << code;
    EXPECT_EQ(rig_->usb_calls().calls, before);
    if (rig_->has_log()) {
      char line[64];
      std::snprintf(line, sizeof line, "UNHANDLED ioctl 0x%06x in=32 out=32", code);
      EXPECT_TRUE(HasLogLine(line)) << line;
    }
  }
}

TEST_P(DeviceContract, CardDataGoOutAndComeBack) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  ASSERT_TRUE(Connect());
  // 16384 bytes make eight 2048-byte pieces under one write condition, which is set once for the
  // full range before the first piece.
  const auto data = Pattern(16384, 0x5C);
  const auto range = TransferCondition::ForRange(0x4200, static_cast<uint32_t>(data.size())).Encode();
  std::array<uint8_t, 16> none{};
  ASSERT_TRUE(Request(IOCTL_DOCK_SET_WRITE_CONDITION, range, none));
  // In the card library's 2048-byte pieces.
  for (size_t at = 0; at < data.size(); at += 2048)
    ASSERT_TRUE(WriteAll(*channel_, std::span(data).subspan(at, 2048))) << "error " << GetLastError();
  ASSERT_TRUE(WaitUntilReady());
  std::vector<uint8_t> on_card(data.size());
  // Reading the model directly checks the address as well as the bytes: a write and a read that
  // were off by the same amount would still pass the round trip below.
  ASSERT_TRUE(rig_->model().card().Read(0x4200, on_card));
  EXPECT_EQ(on_card, data);

  ASSERT_TRUE(Request(IOCTL_DOCK_SET_READ_CONDITION, range, none));
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(ReadAll(*channel_, back)) << "error " << GetLastError();
  EXPECT_EQ(back, data);
  ASSERT_TRUE(WaitUntilReady());

  std::array<uint8_t, 16> cid{};
  uint32_t n = 0;
  ASSERT_TRUE(Request(IOCTL_DOCK_GET_CID, none, cid, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(cid, rig_->model().card().cid());
  std::array<uint8_t, 16> csd{};
  ASSERT_TRUE(Request(IOCTL_DOCK_GET_CSD, none, csd, &n));
  EXPECT_EQ(csd, rig_->model().card().csd());
}

TEST_P(DeviceContract, ZeroLengthTransfersFailWithoutUsbTraffic) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  const uint64_t before = rig_->usb_calls().calls;
  uint32_t moved = 5;
  EXPECT_FALSE(channel_->Read({}, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(channel_->Write({}, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(rig_->usb_calls().calls, before);
}

TEST_P(DeviceContract, ConnectFallsBackOnTheStatusWhenTheDockRefuses) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  emulator::DockFaults refuse;
  refuse.refuse_request = 11;
  rig_->model().SetFaults(refuse);
  std::array<uint8_t, 1> in{}, answer{0x55};
  uint32_t n = 9;
  EXPECT_FALSE(Request(IOCTL_DOCK_CONNECT, in, answer, &n)) << "not connected: the status cannot help";
  EXPECT_EQ(GetLastError(), platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(n, 0u);

  rig_->model().SetFaults({});
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(WaitUntilReady());
  rig_->model().SetFaults(refuse);
  answer[0] = 0;
  if (!answers().connect_falls_back_on_status) {
    EXPECT_FALSE(Request(IOCTL_DOCK_CONNECT, in, answer, &n)) << "refused, connected or not";
    EXPECT_EQ(GetLastError(), platform::ERROR_GEN_FAILURE);
    return;
  }
  ASSERT_TRUE(Request(IOCTL_DOCK_CONNECT, in, answer, &n)) << "error " << GetLastError();
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(answer[0], 1);
}

// What a removal right after the registration signals: the answers' slot, or nothing at all.
void ExpectRemovalAfterRegistration(const ContractAnswers& answers, const MonitorEvents& monitor) {
  if (answers.removal_after_registration) {
    EXPECT_TRUE(monitor.OnlyThisSignalled(*answers.removal_after_registration, 3000));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(monitor.NoneSignalled()) << "the removal is no change to a channel that saw no watch";
  }
}

TEST_P(DeviceContract, RegisteringWithAWatchInTheDockSignalsNothing) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  MonitorEvents monitor;
  uint32_t n = 9;
  ASSERT_TRUE(Request(IOCTL_DOCK_REGISTER_EVENTS, monitor.Encode(), {}, &n));
  EXPECT_EQ(n, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(monitor.NoneSignalled());
  if (rig_->has_log()) {
    EXPECT_TRUE(HasLogLine("register: seed flags 01 -> state 2"));
  }
  // Where the state is seeded, the watch's removal comes through as the first event.
  rig_->model().RemoveWatch();
  ExpectRemovalAfterRegistration(answers(), monitor);
}

TEST_P(DeviceContract, AWatchTakenOutAndPutBackWhileClosedSignalsNothingAtRegistration) {
  Start();
  // Nobody reads the interrupt endpoint meanwhile: only how things stand now may reach the host.
  rig_->model().RemoveWatch();
  rig_->model().InsertWatch();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  MonitorEvents monitor;
  ASSERT_TRUE(Request(IOCTL_DOCK_REGISTER_EVENTS, monitor.Encode(), {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto& attached = monitor.events[DOCK_EVENT_WATCH_ATTACHED];
  if (answers().late_report_attaches && attached->IsSet()) {
    // The put-back's report reached the channel after its registration: an attachment, no more.
    attached->Reset();
    EXPECT_TRUE(monitor.NoneSignalled()) << "no stale removal replayed" << monitor.Signalled();
    rig_->model().RemoveWatch();
    EXPECT_TRUE(monitor.OnlyThisSignalled(DOCK_EVENT_WATCH_REMOVED, 3000));
    return;
  }
  EXPECT_TRUE(monitor.NoneSignalled()) << "no stale removal and attachment replayed" << monitor.Signalled();
  rig_->model().RemoveWatch();
  ExpectRemovalAfterRegistration(answers(), monitor);
}

// Follows one watch through three states, as the log lines at the end show: flags 01 give state 2,
// flags 03 give state 3 and flags 00 give state 1. The removal comes straight from the connected
// state and must signal its own slot alone.
TEST_P(DeviceContract, WatchInOutAndConnectedSignalOneSlotPerReport) {
  RigOptions options;
  options.watch_present = false;
  Start(options);
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  MonitorEvents monitor;
  ASSERT_TRUE(Request(IOCTL_DOCK_REGISTER_EVENTS, monitor.Encode(), {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(monitor.NoneSignalled());

  rig_->model().InsertWatch();
  EXPECT_TRUE(monitor.OnlyThisSignalled(DOCK_EVENT_WATCH_ATTACHED, 3000));
  monitor.ResetAll();

  // The bare request keeps this test free of the status polls in Connect(), since a status read
  // can notice the connection too; the log line expected below is the one for an interrupt report.
  std::array<uint8_t, 1> in{}, answer{};
  uint32_t n = 0;
  ASSERT_TRUE(Request(IOCTL_DOCK_CONNECT, in, answer, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_NE(answer[0], 0);
  EXPECT_TRUE(monitor.OnlyThisSignalled(DOCK_EVENT_CONNECTED, 3000));
  monitor.ResetAll();

  rig_->model().RemoveWatch();
  EXPECT_TRUE(monitor.OnlyThisSignalled(DOCK_EVENT_WATCH_REMOVED, 3000));
  monitor.ResetAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(monitor.NoneSignalled()) << "nothing more happened";
  if (rig_->has_log()) {
    EXPECT_TRUE(HasLogLine("intr flags 01 -> state 2, signal event 1"));
    EXPECT_TRUE(HasLogLine("intr flags 03 -> state 3, signal event 3"));
    EXPECT_TRUE(HasLogLine("intr flags 00 -> state 1, signal event 2"));
  }
}

TEST_P(DeviceContract, ConnectionIsNoticedEvenWithoutItsReport) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  MonitorEvents monitor;
  ASSERT_TRUE(Request(IOCTL_DOCK_REGISTER_EVENTS, monitor.Encode(), {}));
  emulator::DockFaults silent;
  silent.silent_connect = true;
  rig_->model().SetFaults(silent);
  std::array<uint8_t, 1> in{}, answer{};
  ASSERT_TRUE(Request(IOCTL_DOCK_CONNECT, in, answer));
  if (!answers().watches_for_connection) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(monitor.NoneSignalled()) << "only the dock's report tells of a connection";
    const auto s = Status();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->connected()) << "the status says so all the same";
    return;
  }
  EXPECT_TRUE(monitor.OnlyThisSignalled(DOCK_EVENT_CONNECTED, 3000));
  if (rig_->has_log()) {
    EXPECT_TRUE(HasLogLine("status flags 03 -> state 3, signal event 3"));
  }
}

TEST_P(DeviceContract, ReadOnlyModeRefusesEveryWriteAndKeepsReading) {
  RigOptions options;
  options.read_only = true;
  Start(options);
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  ASSERT_TRUE(Connect());
  const auto range = TransferCondition::ForRange(0, 512).Encode();
  std::array<uint8_t, 16> none{};
  const auto data = Pattern(512, 1);
  const uint64_t before = rig_->usb_calls().calls;
  uint32_t moved = 9;
  if (!answers().has_read_only_mode) {
    // Without the mode a write goes to the card as ever.
    ASSERT_TRUE(Request(IOCTL_DOCK_SET_WRITE_CONDITION, range, none)) << "error " << GetLastError();
    ASSERT_TRUE(WriteAll(*channel_, data)) << "error " << GetLastError();
    ASSERT_TRUE(WaitUntilReady());
    std::vector<uint8_t> on_card(data.size());
    ASSERT_TRUE(rig_->model().card().Read(0, on_card));
    EXPECT_EQ(on_card, data);
    return;
  }
  EXPECT_FALSE(Request(IOCTL_DOCK_SET_WRITE_CONDITION, range, none));
  EXPECT_EQ(GetLastError(), platform::ERROR_WRITE_PROTECT);
  EXPECT_FALSE(Request(IOCTL_DOCK_SET_ERASE_CONDITION, range, none));
  EXPECT_EQ(GetLastError(), platform::ERROR_WRITE_PROTECT);
  EXPECT_FALSE(channel_->Write(data, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_WRITE_PROTECT);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(rig_->usb_calls().calls, before) << "refused writes reach no USB call";

  std::vector<uint8_t> before_card(512);
  ASSERT_TRUE(rig_->model().card().Read(0, before_card));
  ASSERT_TRUE(Request(IOCTL_DOCK_SET_READ_CONDITION, range, none));
  std::vector<uint8_t> block(512);
  ASSERT_TRUE(ReadAll(*channel_, block));
  EXPECT_EQ(block, before_card);
  EXPECT_TRUE(WaitUntilReady());
  ASSERT_TRUE(Status().has_value());
  std::array<uint8_t, 16> csd{};
  EXPECT_TRUE(Request(IOCTL_DOCK_GET_CSD, none, csd));
  EXPECT_TRUE(Request(IOCTL_DOCK_DISCONNECT, {}, {}));
  if (rig_->has_log()) {
    const std::string text = "00 00 00 00 00 00 00 00 00 02 00 00 00 02 00 00 ";
    EXPECT_TRUE(HasLogLine("BLOCKED write condition " + text));
    EXPECT_TRUE(HasLogLine("BLOCKED erase condition " + text));
    EXPECT_TRUE(HasLogLine("BLOCKED WriteFile(512)"));
    EXPECT_TRUE(HasLogLine("---- zolpipe loaded (writes blocked)"));
  }
}

TEST_P(DeviceContract, DeviceGoneIsSignalledAfterTheDockIsUnplugged) {
  Start();
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  MonitorEvents monitor;
  ASSERT_TRUE(Request(IOCTL_DOCK_REGISTER_EVENTS, monitor.Encode(), {}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rig_->Unplug();
  EXPECT_TRUE(monitor.OnlyThisSignalled(DOCK_EVENT_DEVICE_GONE, 8000));
  const auto start = Clock::now();
  EXPECT_FALSE(Status().has_value());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6)) << "a gone dock fails calls, it does not hold them";
  if (rig_->has_log()) {
    const auto messages = rig_->LogMessages();
    // The error number in this line can vary, so the text before and after it is matched instead
    // of the whole line.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.rfind("intr: pipe failing (err ", 0) == 0 && m.find("), signalling device-gone") != std::string::npos;
    }));
  }
}

TEST_P(DeviceContract, UnplugInTheMiddleOfAWriteFailsTheWrite) {
  RigOptions options;
  options.speed = emulator::BusSpeed::FullSpeed;
  Start(options);
  channel_ = OpenDock();
  ASSERT_NE(channel_, nullptr);
  ASSERT_TRUE(Connect());
  const auto data = Pattern(2 << 20, 9);  // one transfer of about 1.7 s on the modelled bus
  const auto range = TransferCondition::ForRange(0x4200, static_cast<uint32_t>(data.size())).Encode();
  std::array<uint8_t, 16> none{};
  ASSERT_TRUE(Request(IOCTL_DOCK_SET_WRITE_CONDITION, range, none));
  auto writing = std::async(std::launch::async, [&] {
    uint32_t moved = 0;
    const bool ok = channel_->Write(data, &moved);
    return std::pair{ok, GetLastError()};
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rig_->Unplug();
  ASSERT_EQ(writing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no hang past the unplug";
  const auto [ok, error] = writing.get();
  if (!answers().write_waits_for_the_dock) {
    // The write took what fitted before the unplug; once the transport has seen the dock go,
    // writes fail (until then one may still find room in its queue).
    EXPECT_TRUE(ok) << "error " << error;
    auto next = std::async(std::launch::async, [&] {
      const auto until = Clock::now() + std::chrono::seconds(8);
      for (;;) {
        uint32_t moved = 0;
        const bool again = channel_->Write(std::span(data).first(2048), &moved);
        if (!again || Clock::now() > until) return std::pair{again, GetLastError()};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "no hang past the unplug";
    const auto [next_ok, next_error] = next.get();
    EXPECT_FALSE(next_ok);
    EXPECT_NE(next_error, platform::ERROR_SUCCESS);
    return;
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(error, platform::ERROR_SUCCESS);
}

}  // namespace dock::contract
