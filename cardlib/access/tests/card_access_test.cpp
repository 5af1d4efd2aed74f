// The card access layer against zolpipe on the emulated dock, through the platform's device calls.
#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "platform/byte_order.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/last_error.hpp"
#include "platform/scripted_messages.hpp"
#include "platform/terminal_pump.hpp"

namespace cardlib {
namespace {

using testing::DockRig;
using testing::WireRecord;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 256);
  return bytes;
}

dock::TransferCondition ConditionOf(const WireRecord& record) {
  return dock::TransferCondition::Decode(record.data).value_or(dock::TransferCondition{});
}

class CardAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.ok()) << rig_.error(); }
  DeviceState& state() { return rig_.state(); }
  DockRig rig_;
};

TEST_F(CardAccessTest, OpenReadsTheAlternateSettingAndASecondOpenKeepsTheHandle) {
  state().alternate_setting = 7;
  ASSERT_TRUE(OpenDevice(state())) << platform::GetLastError();
  EXPECT_EQ(state().dock_present.load(), 1u);
  EXPECT_EQ(state().alternate_setting.load(), 0u) << "zolpipe answers setting 0";
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_GET_ALT_SETTING), 1u);
  const platform::DeviceHandle handle = state().device.load();

  EXPECT_FALSE(OpenDevice(state()));
  EXPECT_EQ(state().device.load(), handle);
  EXPECT_EQ(state().dock_present.load(), 1u);
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_GET_ALT_SETTING), 1u) << "the second open asked nothing";
  std::array<uint8_t, 4> status{};
  EXPECT_TRUE(GetWatchStatus(state(), status)) << "the kept handle still works";
  EXPECT_EQ(status[0] & dock::WATCH_PRESENT, dock::WATCH_PRESENT);

  CloseDevice(state());
  EXPECT_EQ(state().dock_present.load(), 0u);
  EXPECT_EQ(state().device.load(), platform::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(GetWatchStatus(state(), status));
  ASSERT_TRUE(OpenDevice(state())) << "a closed dock opens again";
}

TEST_F(CardAccessTest, OpenFailsWithoutADockAndLeavesItClosed) {
  rig_.Unplug();
  EXPECT_FALSE(OpenDevice(state()));
  EXPECT_EQ(state().dock_present.load(), 0u);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);

  DeviceState nowhere;
  nowhere.interface_detail = MakeInterfaceDetail("\\\\.\\NODOCK");
  EXPECT_FALSE(OpenDevice(nowhere));
}

TEST_F(CardAccessTest, InterfaceListAndRecord) {
  ASSERT_TRUE(OpenDevice(state()));
  ReadInterfaceList(state());
  ASSERT_EQ(state().interfaces.size(), 1u);
  EXPECT_EQ(state().interfaces[0].entry, (dock::InterfaceEntry{0, 0, 0xFF, 3}));
  EXPECT_EQ(state().interfaces[0].name, "Zolaria Dock Interface");

  InterfaceRecord record;
  std::memset(&record, 0xEE, sizeof record);
  FillInterfaceRecord(state(), record);
  EXPECT_STREQ(record.interface_name, "Zolaria Dock Interface");
  EXPECT_EQ(record.class_description[0], '\0');
  EXPECT_EQ(record.interface_protocol, 0xFFu);
  EXPECT_EQ(record.alternate_setting, 0u);
  EXPECT_EQ(record.reserved, 0u);
  EXPECT_EQ(record.device_state, &state());

  // Another alternate setting has no entry: no name, no protocol.
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t* returned, bool ok) {
    if (code == dock::IOCTL_DOCK_SELECT_ALT_SETTING && out.size() >= 4) {
      zolaria::StoreLe32(out, 0, 1);
      *returned = 4;
    }
    return ok;
  });
  ASSERT_TRUE(SelectAlternateSetting(state(), 1));
  EXPECT_EQ(GetAlternateSetting(state()), 1u);
  FillInterfaceRecord(state(), record);
  EXPECT_STREQ(record.interface_name, "");
  EXPECT_EQ(record.interface_protocol, 0u);
  EXPECT_EQ(record.alternate_setting, 1u);
}

// The name comes from the descriptor's length byte, bounded by what was answered.
TEST_F(CardAccessTest, InterfaceNameFromTheStringDescriptorLength) {
  struct Case {
    uint8_t length;        // byte 0 of the answer
    uint32_t returned;     // bytes the transport says it returned
    const char* expected;
  };
  const Case cases[] = {
      {0, 2, ""}, {1, 2, ""}, {2, 2, ""}, {3, 4, ""}, {4, 4, "Z"}, {8, 8, "Zol"},
      {46, 46, "Zolaria Dock Interface"},
      {200, 46, "Zolaria Dock Interface"},  // a length past the answer reads no further than it
  };
  ASSERT_TRUE(OpenDevice(state()));
  for (const Case& c : cases) {
    rig_.SetHook([c](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t* returned, bool ok) {
      if (code == dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR) {
        out[0] = c.length;
        *returned = c.returned;
      }
      return ok;
    });
    ReadInterfaceList(state());
    ASSERT_EQ(state().interfaces.size(), 1u);
    EXPECT_EQ(state().interfaces[0].name, c.expected) << "length byte " << int{c.length};
  }
  // A refused list leaves the list empty.
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t* returned, bool ok) {
    if (code == dock::IOCTL_DOCK_GET_INTERFACE_LIST) *returned = 3;
    return ok;
  });
  ReadInterfaceList(state());
  EXPECT_TRUE(state().interfaces.empty());
}

TEST_F(CardAccessTest, RangesRoundTripWithTheirConditions) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  const auto index = Pattern(8192, 3);
  uint32_t moved = 0;
  ASSERT_TRUE(WriteCardRange(state(), 0x200, index, &moved)) << platform::GetLastError();
  EXPECT_EQ(moved, 8192u);
  EXPECT_EQ(rig_.CardBytes(0x200, 8192), index);
  auto conditions = rig_.Vendor(dock::DOCK_REQ_WRITE_CONDITION);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(ConditionOf(conditions[0]), (dock::TransferCondition{0, 0x200, 0x2200, 8192}));

  const auto header = Pattern(512, 9);
  rig_.WriteCard(0, header);
  std::vector<uint8_t> read(512);
  ASSERT_TRUE(ReadCardRange(state(), 0, read, &moved));
  EXPECT_EQ(moved, 512u);
  EXPECT_EQ(read, header);
  conditions = rig_.Vendor(dock::DOCK_REQ_READ_CONDITION);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(ConditionOf(conditions[0]), (dock::TransferCondition{0, 0, 512, 512}));
}

TEST_F(CardAccessTest, RangeReadWithTheConnectedFlagClearSendsTheConditionOnly) {
  ASSERT_TRUE(OpenDevice(state()));
  std::vector<uint8_t> read(512);
  uint32_t moved = 99;
  EXPECT_FALSE(ReadCardRange(state(), 0, read, &moved));
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(rig_.Vendor(dock::DOCK_REQ_READ_CONDITION).size(), 1u);
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), 0u) << "no poll after a refused read";
  EXPECT_FALSE(WriteCardRange(state(), 0, read, &moved));
  EXPECT_TRUE(rig_.BulkOutSizes().empty());
}

TEST_F(CardAccessTest, EveryCardOperationRefusesAClosedDock) {
  std::vector<uint8_t> buffer(512);
  std::array<uint8_t, 16> cid{};
  uint32_t moved = 0;
  struct Case {
    const char* name;
    std::function<bool()> call;
    uint32_t error;  // 0: the last error is left alone
  };
  SongDownloadDialog dialog;
  const auto song = testing::MakeSong(rig_.folder(), "closed.mp3", 1000);
  const Case cases[] = {
      {"ReadCardRange", [&] { return ReadCardRange(state(), 0, buffer, &moved); }, platform::ERROR_READ_FAULT},
      {"WriteCardRange", [&] { return WriteCardRange(state(), 0, buffer, &moved); }, platform::ERROR_WRITE_FAULT},
      {"ReadCID", [&] { return ReadCID(state(), cid); }, platform::ERROR_READ_FAULT},
      {"ReadCardCapacity", [&] { return ReadCardCapacity(state()) != 0; }, platform::ERROR_READ_FAULT},
      {"RequestConnect", [&] { return RequestConnect(state()); }, 0},
      {"Disconnect", [&] { return Disconnect(state()); }, 0},
      {"WriteSongData", [&] { return WriteSongData(state(), 0x4200, song.record, dialog); }, 0},
  };
  state().connected_flag = 1;
  for (const Case& c : cases) {
    platform::SetLastError(12345);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(platform::GetLastError(), c.error == 0 ? 12345u : c.error) << c.name;
  }
  EXPECT_EQ(state().transfer_status.load(), kTransferNotOpen);
  EXPECT_EQ(state().connected_flag.load(), 1u) << "a disconnect of a closed dock changes nothing";
  EXPECT_TRUE(rig_.Wire().empty());
}

TEST_F(CardAccessTest, RegistersAndConnection) {
  ASSERT_TRUE(OpenDevice(state()));
  std::array<uint8_t, 16> cid{};
  ASSERT_TRUE(ReadCID(state(), cid));
  EXPECT_TRUE(std::equal(cid.begin(), cid.end(), rig_.model().card().cid().begin()));
  EXPECT_EQ(ReadCardCapacity(state()), 4u << 20);

  // A short CSD answer is no capacity.
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t* returned, bool ok) {
    if (code == dock::IOCTL_DOCK_GET_CSD) *returned = 15;
    return ok;
  });
  EXPECT_EQ(ReadCardCapacity(state()), 0u);
  rig_.SetHook(nullptr);

  EXPECT_TRUE(RequestConnect(state()));
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_CONNECT), 1u);
  state().connected_flag = 1;
  EXPECT_TRUE(Disconnect(state()));
  EXPECT_EQ(state().connected_flag.load(), 0u);
  EXPECT_EQ(rig_.Vendor(dock::DOCK_REQ_DISCONNECT).size(), 1u);

  // An answer byte of 0 is a refusal, decided by the first request that went through.
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t*, bool ok) {
    if (code == dock::IOCTL_DOCK_CONNECT) out[0] = 0;
    return ok;
  });
  EXPECT_FALSE(RequestConnect(state()));
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_CONNECT), 2u);
}

TEST_F(CardAccessTest, RefusedConnectIsTriedElevenTimes) {
  auto clock = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock(clock);
  ASSERT_TRUE(OpenDevice(state()));
  dock::emulator::DockFaults faults;
  faults.refuse_request = dock::DOCK_REQ_CONNECT;
  rig_.model().SetFaults(faults);
  EXPECT_FALSE(RequestConnect(state()));
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_CONNECT), 11u);
  EXPECT_EQ(clock->sleeps(), std::vector<uint32_t>(10, kConnectRetryWaitMs)) << "500 ms after each refusal but the last";
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_GEN_FAILURE);
  EXPECT_FALSE(rig_.model().Status().connected());
}

// Status answers after a range, and what the range then counts as.
TEST_F(CardAccessTest, WaitCardReadyFollowsTheStatus) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> status;
    bool request_ok;
    bool expected;
    uint32_t polls;
  };
  const Case cases[] = {
      {"ready", {0x03, 3, 0, 0}, true, true, 1},
      {"no watch", {0x00, 3, 0, 0}, true, false, 1},
      {"card error", {0x03, 3, 1, 0}, true, false, 1},
      {"other error bits", {0x03, 3, 0xFE, 0}, true, true, 1},
      {"never ready", {0x03, 2, 0, 0}, true, true, 10},
      {"request fails", {0x03, 3, 0, 0}, false, false, 10},
  };
  auto clock = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock(clock);
  ASSERT_TRUE(OpenDevice(state()));
  for (const Case& c : cases) {
    rig_.SetHook([c](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t* returned, bool ok) {
      if (code != dock::IOCTL_DOCK_GET_WATCH_STATUS) return ok;
      std::copy(c.status.begin(), c.status.end(), out.begin());
      *returned = c.request_ok ? 4 : 0;
      return c.request_ok;
    });
    rig_.ClearWire();
    clock->ClearSleeps();
    EXPECT_EQ(WaitCardReady(state()), c.expected) << c.name;
    EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), c.polls) << c.name;
    EXPECT_EQ(clock->sleeps(), std::vector<uint32_t>(c.polls - 1, kRangePollWaitMs)) << c.name;
  }
}

TEST_F(CardAccessTest, RangeWriteStillNotReadyAfterTenPollsCountsAsDone) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t*, bool ok) {
    if (code == dock::IOCTL_DOCK_GET_WATCH_STATUS && ok) out[1] = 2;
    return ok;
  });
  const auto bytes = Pattern(512, 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WriteCardRange(state(), 0, bytes, nullptr));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), 10u);
  EXPECT_GE(took, std::chrono::milliseconds(2700));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_EQ(rig_.CardBytes(0, 512), bytes);
}

TEST_F(CardAccessTest, RawTransferWaitsOutEmptyCallsAndStopsWhenTheWatchLeaves) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  // Two writes that move nothing, then the transport takes the data.
  std::atomic<int> empty_writes{2};
  rig_.SetBulkHook([&](bool write, size_t, uint32_t* moved) -> std::optional<bool> {
    if (!write || empty_writes-- <= 0) return std::nullopt;
    *moved = 0;
    return true;
  });
  ASSERT_TRUE(SetWriteCondition(state(), 0x4200, 1024));
  const auto bytes = Pattern(1024, 5);
  uint32_t moved = 0;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(RawWrite(state(), bytes, &moved));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
  EXPECT_EQ(moved, 1024u);
  ASSERT_TRUE(WaitCardReady(state()));
  EXPECT_EQ(rig_.CardBytes(0x4200, 1024), bytes);

  // A read that moves nothing while the watch is taken out ends the loop.
  rig_.SetBulkHook([&](bool write, size_t, uint32_t* moved_now) -> std::optional<bool> {
    if (write) return std::nullopt;
    state().connected_flag = 0;
    *moved_now = 0;
    return true;
  });
  std::vector<uint8_t> read(512);
  EXPECT_FALSE(RawRead(state(), read, &moved));
  EXPECT_EQ(moved, 0u);

  // A failed call ends it at once; nothing at all is a success.
  state().connected_flag = 1;
  rig_.SetBulkHook([](bool, size_t, uint32_t*) -> std::optional<bool> { return false; });
  EXPECT_FALSE(RawWrite(state(), bytes, &moved));
  EXPECT_TRUE(RawWrite(state(), {}, &moved));
  EXPECT_EQ(moved, 0u);
}

// The bytes of a song on the wire and on the card, for the three edges of the last chunk.
TEST_F(CardAccessTest, SongChunksAndConditionLengths) {
  struct Case {
    const char* name;
    uint32_t file_bytes;
    uint32_t offset;  // ID3v2 tag before the audio
    std::vector<uint8_t> header;
    uint32_t condition_length;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {"5000 bytes", 5000, 0, {}, 5120, {2048, 2048, 1024}},
      {"MPEG-2, 2044 bytes", 2044, 0, {0xFF, 0xFB, 0x90, 0x44}, 2048, {2048}},
      {"MPEG-2, 2048 bytes", 2048, 0, {0xFF, 0xFB, 0x90, 0x44}, 2560, {2048, 512}},
      {"tag before the audio", 3000, 300, {}, 3072, {2048, 1024}},
  };
  ASSERT_TRUE(testing::OpenConnected(rig_));
  uint32_t start = 0x4200;
  for (const Case& c : cases) {
    const auto song = testing::MakeSong(rig_.folder(), std::string(c.name) + ".mp3", c.file_bytes, c.offset, c.header);
    // What the card held before, so the filler is known not to reach past the block.
    rig_.WriteCard(start, std::vector<uint8_t>(c.condition_length + 512, 0x77));
    rig_.ClearWire();
    SongDownloadDialog dialog;
    ASSERT_TRUE(WriteSongData(state(), start, song.record, dialog)) << c.name << " " << state().transfer_status.load();
    EXPECT_EQ(state().transfer_status.load(), kTransferOk);
    const auto conditions = rig_.Vendor(dock::DOCK_REQ_WRITE_CONDITION);
    ASSERT_EQ(conditions.size(), 1u) << c.name;
    EXPECT_EQ(ConditionOf(conditions[0]), dock::TransferCondition::ForRange(start, c.condition_length)) << c.name;
    EXPECT_EQ(rig_.BulkOutSizes(), c.chunks) << c.name;
    const auto card = rig_.CardBytes(start, c.condition_length + 512);
    EXPECT_TRUE(std::equal(song.audio.begin(), song.audio.end(), card.begin())) << c.name;
    EXPECT_TRUE(std::all_of(card.begin() + c.condition_length, card.end(), [](uint8_t b) { return b == 0x77; }))
        << c.name << ": nothing past the block";
    EXPECT_TRUE(rig_.Vendor(dock::DOCK_REQ_ABORT).empty()) << c.name;
    start += c.condition_length;
  }
}

TEST_F(CardAccessTest, ProgressIsPostedInEightKilobyteUnits) {
  struct Case {
    uint32_t file_bytes;
    uint32_t range;
    uint32_t positions;  // after the first position 0
  };
  const Case cases[] = {{5000, 0, 0}, {8192, 1, 1}, {8193, 1, 1}, {1000000, 122, 122}};
  platform::ScriptedMessageLoop script;
  platform::RecordingWindow dialog_window;
  ASSERT_TRUE(testing::OpenConnected(rig_));
  for (const Case& c : cases) {
    const auto song = testing::MakeSong(rig_.folder(), "progress.mp3", c.file_bytes);
    SongDownloadDialog dialog;
    dialog.window = dialog_window.handle();
    dialog_window.Clear();
    ASSERT_TRUE(WriteSongData(state(), 0x4200, song.record, dialog));
    EXPECT_EQ(state().download_dialog_window.load(), dialog_window.handle());
    script.DeliverPending();
    const auto got = dialog_window.received(WM_TRANSFER_PROGRESS);
    ASSERT_EQ(got.size(), 2 + c.positions) << c.file_bytes;
    EXPECT_EQ(got[0].wparam, 0u);
    EXPECT_EQ(got[0].lparam, c.range) << c.file_bytes;
    for (uint32_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i].wparam, 1u);
      EXPECT_EQ(got[i].lparam, i - 1) << c.file_bytes << " post " << i;
    }
  }
}

// The dialog's thread runs a terminal loop here, as the command line's dialog does.
class CountingPump final : public platform::MessagePump {
 public:
  void Wake() override {
    ++wakes;
    inner.Wake();
  }
  void WakeSoon() override {
    ++soon;
    inner.WakeSoon();
  }
  void Run(platform::MessageLoop& loop, platform::WindowHandle dialog, const std::function<bool()>& done) override {
    inner.Run(loop, dialog, done);
  }
  std::atomic<int> wakes{0}, soon{0};
  platform::TerminalPump inner;
};

// From a fast dock the positions come thousands of times a second: they are posted quietly, so
// the dialog's thread gathers them instead of being woken for each, and still sees each one
// within a few milliseconds, while the download goes on or waits, and the last one too.
TEST_F(CardAccessTest, PositionsArePostedQuietlyAndEachReachesTheDialogSoon) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  const auto song = testing::MakeSong(rig_.folder(), "progress.mp3", 1000000);
  auto pump = std::make_shared<CountingPump>();
  std::promise<platform::WindowHandle> window;
  std::mutex lock;
  std::vector<uint32_t> shown;
  int wakes_until_last = 0;
  std::thread dialog_thread([&] {
    platform::MessageLoop loop(pump);
    platform::MessageWindow dialog_window([&](const platform::Message& m) {
      std::lock_guard guard(lock);
      if (m.message == WM_TRANSFER_PROGRESS && m.wparam == 1) shown.push_back(m.lparam);
      if (shown.size() == 123) wakes_until_last = pump->wakes;
    });
    window.set_value(dialog_window.handle());
    loop.RunUntil([&] {
      std::lock_guard guard(lock);
      return !shown.empty() && shown.back() == 122;
    });
  });
  auto shown_count = [&] {
    std::lock_guard guard(lock);
    return shown.size();
  };
  auto await = [&](size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (shown_count() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    return shown_count() >= count;
  };
  // Before every 32nd chunk the download waits until the dialog has shown what came before.
  uint32_t chunks = 0, late = 0;
  rig_.SetBulkHook([&](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (!write) return std::nullopt;
    if (chunks > 0 && chunks % 32 == 0 && !await(chunks / 4 + 1)) ++late;
    ++chunks;
    return std::nullopt;
  });
  SongDownloadDialog dialog;
  dialog.window = window.get_future().get();
  const int wakes = pump->wakes;
  EXPECT_TRUE(WriteSongData(state(), 0x4200, song.record, dialog));
  rig_.SetBulkHook(nullptr);
  EXPECT_EQ(late, 0u) << "a position waited for the dialog for seconds";
  EXPECT_TRUE(await(123)) << "the last position reached the dialog, though nothing came after it";
  if (shown_count() < 123) platform::PostMessage(dialog.window, WM_TRANSFER_PROGRESS, 1, 122);
  dialog_thread.join();
  EXPECT_EQ(wakes_until_last - wakes, 2) << "woken for the range and position 0 only";
  EXPECT_EQ(pump->soon, 122);
  std::lock_guard guard(lock);
  for (size_t p = 0; p < std::min<size_t>(shown.size(), 123); ++p) EXPECT_EQ(shown[p], p);
}

TEST_F(CardAccessTest, CancelDuringASongStopsTheChunksAndAborts) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  const auto song = testing::MakeSong(rig_.folder(), "long.mp3", 20000);
  SongDownloadDialog dialog;
  int writes = 0;
  rig_.SetBulkHook([&](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (write && ++writes == 2) dialog.cancel_flag = 1;  // the user cancels while chunk 2 is on its way
    return std::nullopt;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(state().transfer_status.load(), kTransferOk)
      << "a cancel is not a failure, though the dock marks the aborted transfer failed";
  EXPECT_TRUE(rig_.model().Status().failed());
  EXPECT_EQ(rig_.BulkOutSizes(), (std::vector<size_t>{2048, 2048}));
  EXPECT_EQ(rig_.Vendor(dock::DOCK_REQ_ABORT).size(), 1u);
  EXPECT_GE(rig_.Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), 1u) << "the final status is still polled";

  // The watch gone by then is a failure, cancel or not.
  dialog.cancel_flag = 0;
  writes = 0;
  rig_.SetBulkHook([&](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (write && ++writes == 1) dialog.cancel_flag = 1;
    return std::nullopt;
  });
  rig_.SetHook([&](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t*, bool ok) {
    if (code == dock::IOCTL_DOCK_GET_WATCH_STATUS && ok) out[0] = 0;
    return ok;
  });
  EXPECT_FALSE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_EQ(state().transfer_status.load(), kTransferFailed);
}

TEST_F(CardAccessTest, SongFailures) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  auto clock = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock(clock);
  SongDownloadDialog dialog;

  auto missing = testing::MakeSong(rig_.folder(), "gone.mp3", 1000);
  std::filesystem::remove(missing.path);
  rig_.ClearWire();
  EXPECT_FALSE(WriteSongData(state(), 0x4200, missing.record, dialog));
  EXPECT_EQ(state().transfer_status.load(), kTransferNoSourceFile);
  EXPECT_TRUE(rig_.Wire().empty()) << "no condition for a song without its file";

  // A file shorter or longer than its record is no longer the one analysed: refused before any
  // condition, naming the file and both sizes.
  for (const uint32_t now : {3000u, 5000u}) {
    auto changed = testing::MakeSong(rig_.folder(), "changed" + std::to_string(now) + ".mp3", now);
    changed.record.file_size = 4000;
    rig_.ClearWire();
    EXPECT_FALSE(WriteSongData(state(), 0x4200, changed.record, dialog));
    EXPECT_EQ(state().transfer_status.load(), kTransferNoSourceFile);
    EXPECT_TRUE(rig_.Wire().empty());
    EXPECT_NE(state().source_problem.find(changed.path), std::string::npos);
    EXPECT_NE(state().source_problem.find("4000 bytes then, " + std::to_string(now) + " now"), std::string::npos)
        << state().source_problem;
  }

  // A file cut short while it is being written: the condition announced bytes that never come,
  // so the transfer is aborted, and the song fails naming the file.
  const uint32_t long_song = 256 * 1024;  // read from the file in several pieces
  auto shrunk = testing::MakeSong(rig_.folder(), "shrunk.mp3", long_song);
  rig_.ClearWire();
  bool cut = false;
  rig_.SetBulkHook([&](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (write && !cut) {
      cut = true;
      std::filesystem::resize_file(shrunk.path, 1000);
    }
    return std::nullopt;
  });
  EXPECT_FALSE(WriteSongData(state(), 0x4200, shrunk.record, dialog));
  rig_.SetBulkHook(nullptr);
  EXPECT_EQ(state().transfer_status.load(), kTransferNoSourceFile);
  EXPECT_NE(state().source_problem.find(shrunk.path + "\" ended"), std::string::npos) << state().source_problem;
  EXPECT_EQ(rig_.Vendor(dock::DOCK_REQ_ABORT).size(), 1u);
  const auto sleeps = clock->sleeps();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), kAbortSettleMs), sleeps.end()) << "500 ms after the abort";

  // What a read-back compares with is what went out: the recorded bytes and the filler, no more.
  auto whole = testing::MakeSong(rig_.folder(), "whole.mp3", 1000);
  rig_.WriteCard(0x4200, std::vector<uint8_t>(2048, 0x77));
  rig_.ClearWire();
  std::vector<uint8_t> sent;
  EXPECT_TRUE(WriteSongData(state(), 0x4200, whole.record, dialog, &sent));
  EXPECT_EQ(rig_.BulkOutSizes(), (std::vector<size_t>{1024}));
  EXPECT_EQ(rig_.CardBytes(0x4200 + 1024, 1024), std::vector<uint8_t>(1024, 0x77)) << "the next block stays whole";
  ASSERT_EQ(sent.size(), 1024u);
  EXPECT_TRUE(std::equal(whole.audio.begin(), whole.audio.begin() + 1000, sent.begin()));
  EXPECT_EQ(ReadBackRange(state(), 0x4200, sent, dialog.cancel_flag), ReadBack::Same);
  rig_.WriteCard(0x4200 + 1020, std::vector<uint8_t>{static_cast<uint8_t>(sent[1020] ^ 1)});
  EXPECT_EQ(ReadBackRange(state(), 0x4200, sent, dialog.cancel_flag), ReadBack::Differs) << "filler is compared too";

  // A chunk the transport refuses.
  const auto song = testing::MakeSong(rig_.folder(), "refused.mp3", 5000);
  rig_.SetBulkHook([](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (write) return false;
    return std::nullopt;
  });
  rig_.ClearWire();
  EXPECT_FALSE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_EQ(state().transfer_status.load(), kTransferFailed);
  EXPECT_EQ(rig_.Vendor(dock::DOCK_REQ_ABORT).size(), 1u);
  rig_.SetBulkHook(nullptr);

  // A refused write condition: nothing is written, nothing aborted.
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t*, bool ok) {
    return code == dock::IOCTL_DOCK_SET_WRITE_CONDITION ? false : ok;
  });
  rig_.ClearWire();
  EXPECT_FALSE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_EQ(state().transfer_status.load(), kTransferFailed);
  EXPECT_TRUE(rig_.BulkOutSizes().empty());
  EXPECT_TRUE(rig_.Vendor(dock::DOCK_REQ_ABORT).empty());

  // A final status that shows an error.
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t*, bool ok) {
    if (code == dock::IOCTL_DOCK_GET_WATCH_STATUS && ok) out[2] = 0x80;
    return ok;
  });
  EXPECT_FALSE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_EQ(state().transfer_status.load(), kTransferFailed);
}

TEST_F(CardAccessTest, ASongStillNotReadyAfterTenPollsCountsAsDone) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  auto clock = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock(clock);
  rig_.SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t> out, uint32_t*, bool ok) {
    if (code == dock::IOCTL_DOCK_GET_WATCH_STATUS && ok) out[1] = 6;
    return ok;
  });
  const auto song = testing::MakeSong(rig_.folder(), "slow.mp3", 3000);
  SongDownloadDialog dialog;
  EXPECT_TRUE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_EQ(rig_.Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), 10u);
  EXPECT_EQ(clock->sleeps(), std::vector<uint32_t>(9, kSongPollWaitMs));
}

TEST_F(CardAccessTest, WatchTakenOutDuringASong) {
  ASSERT_TRUE(testing::OpenConnected(rig_));
  auto faults = rig_.model().faults();
  faults.remove_after_bytes = 4096;
  rig_.model().SetFaults(faults);
  const auto song = testing::MakeSong(rig_.folder(), "long.mp3", 30000);
  SongDownloadDialog dialog;
  EXPECT_FALSE(WriteSongData(state(), 0x4200, song.record, dialog));
  EXPECT_EQ(state().transfer_status.load(), kTransferFailed);
  EXPECT_LT(rig_.BulkOutSizes().size(), 15u);
}

}  // namespace
}  // namespace cardlib
