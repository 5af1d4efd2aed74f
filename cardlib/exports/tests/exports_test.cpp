// libzolcard loaded as a program loads it: dlopen, every export looked up by name, called in the
// order the song manager calls them, against zolpipe on the emulated dock. The card's bytes and
// the record file are checked byte by byte.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/layout/card_directory.hpp"
#include "cardlib/layout/song_record.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "cardlib/records/record_file.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/scripted_messages.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"
#include "zolcard/zolcard.h"
#include "zolcard/zolcard_host.h"

namespace {

using cardlib::testing::DockRig;
using cardlib::testing::SongFile;

// The library's exports, each found by its name.
struct Exports {
  void* handle = nullptr;
  template <typename F>
  F Find(const char* name) {
    void* symbol = dlsym(handle, name);
    EXPECT_NE(symbol, nullptr) << name << " is not exported";
    return reinterpret_cast<F>(symbol);
  }
#define ZOL_EXPORT(name) decltype(&::name) name = Find<decltype(&::name)>(#name)
  explicit Exports(void* h) : handle(h) {}
  ZOL_EXPORT(EnumInterfaces);
  ZOL_EXPORT(OpenInterface);
  ZOL_EXPORT(CloseInterface);
  ZOL_EXPORT(SetAlternateSetting);
  ZOL_EXPORT(GetAlternateSetting);
  ZOL_EXPORT(NotifyEvent);
  ZOL_EXPORT(ConnectInterface);
  ZOL_EXPORT(DisconnectInterface);
  ZOL_EXPORT(ExGetWatchStatus);
  ZOL_EXPORT(AllocSongBuffer);
  ZOL_EXPORT(FreeSongBuffer);
  ZOL_EXPORT(InitSongList);
  ZOL_EXPORT(ReadSongList);
  ZOL_EXPORT(GetSongList);
  ZOL_EXPORT(GetCapacity);
  ZOL_EXPORT(AddSongData);
  ZOL_EXPORT(DeleteSongData);
  ZOL_EXPORT(DeleteSongDataEx);
  ZOL_EXPORT(MoveSongList);
  ZOL_EXPORT(SetAnimationData);
  ZOL_EXPORT(UpdateSongList);
  ZOL_EXPORT(IsCurrentSongList);
  ZOL_EXPORT(FormatWatch);
  ZOL_EXPORT(ExSetWriteCondition);
  ZOL_EXPORT(ExSetReadCondition);
  ZOL_EXPORT(ExWriteSingleBlock);
  ZOL_EXPORT(ExReadSingleBlock);
  ZOL_EXPORT(ExAbortTransfer);
  ZOL_EXPORT(CollectInterface);
  ZOL_EXPORT(WriteSongList);
  ZOL_EXPORT(EraseData);
  ZOL_EXPORT(GetWatchId);
  ZOL_EXPORT(SetWatchId);
  ZOL_EXPORT(GetCommConfig);
  ZOL_EXPORT(SetCommConfig);
  ZOL_EXPORT(ZolSelectDialogViews);
  ZOL_EXPORT(ZolSetMessageBoxHandler);
  ZOL_EXPORT(ZolGetMessageNumber);
  ZOL_EXPORT(ZolSetLinkFlag);
  ZOL_EXPORT(ZolGetDockPresent);
  ZOL_EXPORT(ZolGetRecordFilePath);
  ZOL_EXPORT(ZolRunWorkDialog);
  ZOL_EXPORT(ZolGetLastError);
#undef ZOL_EXPORT
};

struct Box {
  std::string text, caption;
  uint32_t icon, buttons;
  uint32_t number;  // as the library tells it inside the handler
};

// The host's message boxes: recorded, questions answered from a list (then No).
struct Boxes {
  std::mutex lock;
  std::vector<Box> shown;
  std::vector<int32_t> answers;
  uint32_t (*message_number)() = nullptr;
  static int32_t Handle(void* context, const char* text, const char* caption, uint32_t icon, uint32_t buttons) {
    auto* self = static_cast<Boxes*>(context);
    std::lock_guard guard(self->lock);
    self->shown.push_back({text, caption, icon, buttons, self->message_number()});
    if (buttons == 0) return ZOL_ANSWER_OK;
    if (self->answers.empty()) return ZOL_ANSWER_NO;
    const int32_t a = self->answers.front();
    self->answers.erase(self->answers.begin());
    return a;
  }
  std::vector<Box> Take() {
    std::lock_guard guard(lock);
    return std::exchange(shown, {});
  }
};

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool PumpUntil(platform::ScriptedMessageLoop& script, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    script.DeliverPending();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

constexpr uint32_t kCardSize = 4u << 20;

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolaria::testing::SetEnv("ZOLARIA_HOME", home_.path());
    cardlib::testing::RigOptions options;
    options.card_size = kCardSize;
    rig_ = std::make_unique<DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    handle_ = dlopen(ZOLCARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    x_ = std::make_unique<Exports>(handle_);
    boxes_.message_number = x_->ZolGetMessageNumber;
    ASSERT_EQ(x_->ZolSetMessageBoxHandler(&Boxes::Handle, &boxes_), 1);
    ASSERT_EQ(x_->ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
  }
  void TearDown() override {
    if (x_) x_->ZolSetMessageBoxHandler(nullptr, nullptr);
    x_.reset();
    if (handle_) dlclose(handle_);
    rig_.reset();
    zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  }
  std::filesystem::path RecordFile() { return home_.path() / "data" / "kavrodat0.id"; }
  cardlib::CardDirectory Directory() {
    const auto bytes = rig_->CardBytes(0, cardlib::kDirectorySize);
    return cardlib::ReadCardDirectory(std::span<const uint8_t, cardlib::kDirectorySize>(bytes.data(), cardlib::kDirectorySize),
                                      kCardSize);
  }
  // The record file as it must be for the songs the card lists: header, records, entries.
  std::vector<uint8_t> ExpectedRecordFile(const std::vector<ZolSongRecord>& songs) {
    const cardlib::CardDirectory d = Directory();
    cardlib::RecordFileHeader header;
    header.cid = rig_->model().card().cid();
    header.generation_id = d.header.generation_id;
    header.song_count = static_cast<uint32_t>(songs.size());
    for (size_t k = 0; k < songs.size(); ++k) header.start[k] = d.songs[k].entry.start;
    // Start entries past the count and the reserved bytes carry no meaning and stay as they stood.
    const auto actual = FileBytes(RecordFile());
    if (actual.size() >= cardlib::kRecordFileHeaderSize) {
      const auto stood = cardlib::DecodeRecordFileHeader(
          std::span<const uint8_t, cardlib::kRecordFileHeaderSize>(actual.data(), cardlib::kRecordFileHeaderSize));
      for (size_t k = songs.size(); k < 64; ++k) header.start[k] = stood.start[k];
      header.reserved = stood.reserved;
    }
    const auto head = cardlib::EncodeRecordFileHeader(header);
    std::vector<uint8_t> file(head.begin(), head.end());
    for (const auto& song : songs) {
      cardlib::SongRecord r;
      std::memcpy(&r, &song, sizeof r);
      const auto bytes = cardlib::EncodeSongRecord(r);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    for (size_t k = 0; k < songs.size(); ++k) {
      const auto entry = rig_->CardBytes(cardlib::kAnimationAreaAddress + static_cast<uint32_t>(k) * 128, 128);
      file.insert(file.end(), entry.begin(), entry.end());
    }
    return file;
  }

  zolaria::testing::TempFolder home_;
  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  platform::ScriptedMessageLoop script_;
  platform::RecordingWindow main_;
  std::unique_ptr<DockRig> rig_;
  void* handle_ = nullptr;
  std::unique_ptr<Exports> x_;
  Boxes boxes_;
};

TEST_F(ExportsTest, TheConstantOnesAndTheNullCases) {
  EXPECT_EQ(x_->CollectInterface(), 1);
  EXPECT_EQ(x_->WriteSongList(), 1);
  EXPECT_EQ(x_->EraseData(), 0);
  EXPECT_EQ(x_->GetWatchId(), 0);
  EXPECT_EQ(x_->SetWatchId(), 0);
  EXPECT_EQ(x_->GetCommConfig(), 0);
  EXPECT_EQ(x_->SetCommConfig(), 0);
  EXPECT_EQ(x_->FreeSongBuffer(nullptr), 1);
  uint32_t total = 77, free_kb = 77;
  EXPECT_EQ(x_->GetCapacity(nullptr, &total, &free_kb), 0);
  EXPECT_EQ(total, 77u) << "nothing written";
  EXPECT_EQ(x_->InitSongList(nullptr), 0);
  EXPECT_EQ(x_->DisconnectInterface(nullptr), 0);
  // Qt views need a QApplication, which this program does not make (nor every build Qt).
  EXPECT_EQ(x_->ZolSelectDialogViews(ZOL_VIEWS_QT), 0);
  EXPECT_EQ(x_->ZolSelectDialogViews(7), 0) << "no such views";
  char path[512];
  ASSERT_LT(x_->ZolGetRecordFilePath(path, sizeof path), sizeof path);
  EXPECT_EQ(std::filesystem::path(path), RecordFile()) << "the library folder is found when the library loads";

  // A fresh song buffer: 32 MiB, nothing free, not loaded; changes are refused without a box.
  ZolSongBuffer* songs = x_->AllocSongBuffer();
  ASSERT_NE(songs, nullptr);
  EXPECT_EQ(x_->GetCapacity(songs, &total, &free_kb), 1);
  EXPECT_EQ(total, 32768u);
  EXPECT_EQ(free_kb, 0u);
  ZolSongRecord record{};
  EXPECT_EQ(x_->AddSongData(nullptr, songs, &record), 0);
  EXPECT_TRUE(boxes_.Take().empty());
  EXPECT_EQ(x_->IsCurrentSongList(songs), 1);
  EXPECT_EQ(x_->UpdateSongList(nullptr, songs, 1), 1) << "nothing changed: nothing to do";
  EXPECT_EQ(x_->FreeSongBuffer(songs), 1);
}

TEST_F(ExportsTest, SearchingReportsTheSizeFirstAndFillsOnlyARoomyEnoughTable) {
  uint32_t needed = 0, number = 99;
  EXPECT_EQ(x_->EnumInterfaces(nullptr, 0, &needed, &number), 0);
  EXPECT_EQ(needed, sizeof(ZolInterfaceRecord));
  EXPECT_EQ(number, 0u);
  std::vector<uint8_t> small(sizeof(ZolInterfaceRecord) - 1, 0xEE);
  EXPECT_EQ(x_->EnumInterfaces(reinterpret_cast<ZolInterfaceRecord*>(small.data()), static_cast<uint32_t>(small.size()),
                               &needed, &number),
            1);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(needed, sizeof(ZolInterfaceRecord));
  EXPECT_EQ(std::count(small.begin(), small.end(), 0xEE), static_cast<long>(small.size())) << "buffer untouched";
  ZolInterfaceRecord record{};
  EXPECT_EQ(x_->EnumInterfaces(&record, sizeof record, &needed, &number), 1);
  EXPECT_EQ(number, 1u);
  EXPECT_NE(record.device_state, nullptr);
  EXPECT_EQ(record.reserved, 0u);
  EXPECT_EQ(record.class_description[0], '\0');

  // With the dock gone, a new search finds nothing and the old record is no longer served.
  rig_->Unplug();
  EXPECT_EQ(x_->EnumInterfaces(nullptr, 0, &needed, &number), 0);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(x_->OpenInterface(&record), 0);
}

TEST_F(ExportsTest, TheSongManagersWholeOrderOfCalls) {
  ZolSongBuffer* songs = x_->AllocSongBuffer();
  ASSERT_NE(songs, nullptr);
  uint32_t needed = 0, number = 0;
  x_->EnumInterfaces(nullptr, 0, &needed, &number);
  ASSERT_EQ(needed, sizeof(ZolInterfaceRecord));
  ZolInterfaceRecord record{};
  ASSERT_EQ(x_->EnumInterfaces(&record, needed, &needed, &number), 1);
  ASSERT_EQ(number, 1u);

  ASSERT_EQ(x_->OpenInterface(&record), 1);
  EXPECT_EQ(x_->OpenInterface(&record), 0) << "already open";
  EXPECT_EQ(x_->ZolGetDockPresent(&record), 1);
  ASSERT_EQ(x_->NotifyEvent(&record, main_.handle()), 1);
  ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  EXPECT_EQ(main_.received(cardlib::WM_DOCK_STATUS).size(), 1u) << "the watch in the dock, told once";
  uint32_t status = 0;
  ASSERT_EQ(x_->ExGetWatchStatus(&record, &status), 1);
  EXPECT_EQ(status & 1u, 1u) << "a watch is present";
  EXPECT_EQ(x_->GetAlternateSetting(&record), 0);

  // Connect, then read the list: a fresh card is offered initialisation (100), Yes.
  ASSERT_EQ(x_->ConnectInterface(&record), 1);
  boxes_.answers = {ZOL_ANSWER_YES};
  ASSERT_EQ(x_->ReadSongList(&record, songs), 1);
  auto shown = boxes_.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Cannot verify the ID of the MMC. Initialize the MMC?");
  EXPECT_EQ(shown[0].number, 100u);
  EXPECT_EQ(x_->ZolGetMessageNumber(), 0u) << "outside the handler";
  EXPECT_EQ(shown[0].caption, "VELTA Corvana Confirmation Messages");
  EXPECT_EQ(shown[0].icon, 4u);
  EXPECT_EQ(FileBytes(RecordFile()).size(), cardlib::kRecordFileHeaderSize);
  uint32_t total = 0, free_kb = 0;
  ASSERT_EQ(x_->GetCapacity(songs, &total, &free_kb), 1);
  EXPECT_EQ(total, kCardSize / 1024);
  EXPECT_EQ(free_kb, (kCardSize - 0x4200) / 1024);

  // Three songs, one with a character, the last moved to the front, then the update.
  const SongFile a = cardlib::testing::MakeSong(rig_->folder(), "a.mp3", 20000, 300);
  const SongFile b = cardlib::testing::MakeSong(rig_->folder(), "b.mp3", 2044, 0, {0xFF, 0xFB, 0x90, 0x64});
  const SongFile c = cardlib::testing::MakeSong(rig_->folder(), "c.mp3", 70000);
  for (const SongFile* s : {&a, &b, &c}) {
    ZolSongRecord r;
    std::memcpy(&r, &s->record, sizeof r);
    ASSERT_EQ(x_->AddSongData(&record, songs, &r), 1);
  }
  EXPECT_EQ(x_->IsCurrentSongList(songs), 0);
  EXPECT_EQ(ZOL_SONG_BUFFER_HEAD(songs)->on_card[0], 0u) << "pending until the update";
  const std::string pattern = std::string(ZOLARIA_DATA_DIR) + "/chardata/heart.chr";
  ZolCharacterSelection character{};
  character.chosen = 1;
  std::strncpy(character.path, pattern.c_str(), sizeof character.path - 1);
  ASSERT_EQ(x_->SetAnimationData(songs, 0, &character), 1);
  ASSERT_EQ(x_->MoveSongList(songs, 0, 2), 1);
  EXPECT_EQ(x_->SetAnimationData(songs, 3, &character), 0);
  ASSERT_EQ(x_->UpdateSongList(&record, songs, 1), 1);
  EXPECT_TRUE(boxes_.Take().empty());
  EXPECT_EQ(x_->IsCurrentSongList(songs), 1);

  const ZolSongRecord* list[64] = {};
  uint32_t count = 0;
  EXPECT_EQ(x_->GetSongList(songs, list, 2, &count), 0) << "no room for three";
  ASSERT_EQ(x_->GetSongList(songs, list, 64, &count), 1);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(list[0]->source_path, c.record.source_path);
  EXPECT_STREQ(list[1]->source_path, a.record.source_path);
  EXPECT_STREQ(list[2]->source_path, b.record.source_path);

  // The card: the directory in the new order, each song's bytes in its block, the character in
  // the animation entry of its song; the record file to match.
  const cardlib::CardDirectory d = Directory();
  ASSERT_EQ(d.songs.size(), 3u);
  const SongFile* order[] = {&c, &a, &b};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(d.songs[k].entry.length, order[k]->audio.size());
    EXPECT_EQ(rig_->CardBytes(d.songs[k].entry.start, static_cast<uint32_t>(order[k]->audio.size())), order[k]->audio);
  }
  const auto heart = FileBytes(pattern);
  ASSERT_EQ(heart.size(), 128u);
  EXPECT_EQ(rig_->CardBytes(cardlib::kAnimationAreaAddress + 128, 128), heart) << "a's entry, now second";
  EXPECT_EQ(rig_->CardBytes(cardlib::kAnimationAreaAddress, 1), std::vector<uint8_t>{0}) << "c has no character";
  std::vector<ZolSongRecord> expected;
  for (uint32_t k = 0; k < count; ++k) expected.push_back(*list[k]);
  EXPECT_EQ(FileBytes(RecordFile()), ExpectedRecordFile(expected));

  // Deleting a song on the card writes the directory at once.
  ASSERT_EQ(x_->DeleteSongData(&record, songs, 0), 1);
  ASSERT_EQ(Directory().songs.size(), 2u);
  const uint32_t two[] = {0, 1};
  ASSERT_EQ(x_->DeleteSongDataEx(&record, songs, 2, two), 1);
  EXPECT_EQ(Directory().songs.size(), 0u);
  EXPECT_EQ(FileBytes(RecordFile()), ExpectedRecordFile({}));

  // Raw access: one block written and read back.
  std::vector<uint8_t> block(512);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  uint32_t moved = 0;
  ASSERT_EQ(x_->ExSetWriteCondition(&record, 0x10000, 512), 1);
  ASSERT_EQ(x_->ExWriteSingleBlock(&record, block.data(), 512, &moved), 1);
  EXPECT_EQ(moved, 512u);
  ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->CardBytes(0x10000, 512) == block; }));
  std::vector<uint8_t> back(512);
  ASSERT_EQ(x_->ExSetReadCondition(&record, 0x10000, 512), 1);
  ASSERT_EQ(x_->ExReadSingleBlock(&record, back.data(), 512, &moved), 1);
  EXPECT_EQ(back, block);
  EXPECT_EQ(x_->ExAbortTransfer(&record), 1);
  EXPECT_EQ(x_->SetAlternateSetting(&record, 0), 1);

  // Format: asked (102), Yes; the list is read again afterwards and is empty.
  boxes_.answers = {ZOL_ANSWER_YES};
  ASSERT_EQ(x_->FormatWatch(&record, songs), 1);
  shown = boxes_.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "The MMC will now be formatted. OK to continue?");
  EXPECT_EQ(shown[0].number, 102u);
  EXPECT_EQ(x_->GetSongList(songs, list, 64, &count), 0) << "not loaded after a format";
  ASSERT_EQ(x_->ReadSongList(&record, songs), 1);
  EXPECT_TRUE(boxes_.Take().empty());
  ASSERT_EQ(x_->GetSongList(songs, list, 64, &count), 1);
  EXPECT_EQ(count, 0u);

  // The end: buffer freed, disconnected, closed; the library's unloading stops the monitor.
  EXPECT_EQ(x_->ZolSetLinkFlag(&record, 1), 1);
  EXPECT_EQ(x_->FreeSongBuffer(songs), 1);
  EXPECT_EQ(x_->DisconnectInterface(&record), 1);
  EXPECT_EQ(x_->CloseInterface(&record), 1);
  EXPECT_EQ(x_->ZolGetDockPresent(&record), 0);
  EXPECT_EQ(x_->DisconnectInterface(&record), 0) << "closed";
}

TEST_F(ExportsTest, UnloadingStopsEveryMonitorAndClosesEveryDevice) {
  uint32_t needed = 0, number = 0;
  x_->EnumInterfaces(nullptr, 0, &needed, &number);
  ZolInterfaceRecord record{};
  ASSERT_EQ(x_->EnumInterfaces(&record, needed, &needed, &number), 1);
  ASSERT_EQ(x_->OpenInterface(&record), 1);
  ASSERT_EQ(x_->NotifyEvent(&record, main_.handle()), 1);
  ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  main_.Clear();
  x_->ZolSetMessageBoxHandler(nullptr, nullptr);
  x_.reset();
  ASSERT_EQ(dlclose(handle_), 0);
  handle_ = nullptr;
  // With the monitor gone nobody tells the main window that the watch left; the dock is free to
  // be opened by someone else.
  rig_->model().RemoveWatch();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  script_.DeliverPending();
  EXPECT_TRUE(main_.received(cardlib::WM_DOCK_STATUS).empty());
  EXPECT_TRUE(cardlib::OpenDevice(rig_->state()));
}


// The order the header documents: NotifyEvent, then ConnectInterface at once. A dock slow to take
// the monitor's events must not make the connection go unheard.
TEST_F(ExportsTest, NotifyEventReturnsOnceTheMonitorListensSoAConnectionAtOnceIsHeard) {
  rig_->SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t*, bool result) {
    if (code == dock::IOCTL_DOCK_REGISTER_EVENTS) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return result;
  });
  uint32_t needed = 0, number = 0;
  x_->EnumInterfaces(nullptr, 0, &needed, &number);
  ZolInterfaceRecord record{};
  ASSERT_EQ(x_->EnumInterfaces(&record, sizeof record, &needed, &number), 1);
  ASSERT_EQ(x_->OpenInterface(&record), 1);
  ASSERT_EQ(x_->NotifyEvent(&record, main_.handle()), 1);
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS), 1u) << "NotifyEvent returned before the registration";
  EXPECT_EQ(x_->ConnectInterface(&record), 1);
  rig_->SetHook(nullptr);
  x_->DisconnectInterface(&record);
  x_->NotifyEvent(&record, 0);
  x_->CloseInterface(&record);
}

// A dock opened, its card connected and the fresh card initialised, through the exports.
class LoadedExportsTest : public ExportsTest {
 protected:
  void SetUp() override {
    ExportsTest::SetUp();
    if (HasFatalFailure()) return;
    songs_ = x_->AllocSongBuffer();
    uint32_t needed = 0, number = 0;
    x_->EnumInterfaces(nullptr, 0, &needed, &number);
    ASSERT_EQ(x_->EnumInterfaces(&record_, sizeof record_, &needed, &number), 1);
    ASSERT_EQ(x_->OpenInterface(&record_), 1);
    ASSERT_EQ(x_->NotifyEvent(&record_, main_.handle()), 1);
    ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
    ASSERT_EQ(x_->ConnectInterface(&record_), 1);
    boxes_.answers = {ZOL_ANSWER_YES};
    ASSERT_EQ(x_->ReadSongList(&record_, songs_), 1);
    boxes_.Take();
  }
  void TearDown() override {
    if (x_ && songs_) {
      x_->FreeSongBuffer(songs_);
      x_->DisconnectInterface(&record_);
      x_->NotifyEvent(&record_, 0);
      x_->CloseInterface(&record_);
    }
    ExportsTest::TearDown();
  }
  int32_t Add(const std::string& name, uint32_t bytes) {
    const SongFile song = cardlib::testing::MakeSong(rig_->folder(), name, bytes);
    ZolSongRecord r;
    std::memcpy(&r, &song.record, sizeof r);
    return x_->AddSongData(&record_, songs_, &r);
  }
  // The one box shown since the last look, as caption, icon and text.
  std::string OneBox() {
    const auto shown = boxes_.Take();
    if (shown.size() != 1) return "boxes shown: " + std::to_string(shown.size());
    return shown[0].caption + " / " + std::to_string(shown[0].icon) + " / " + shown[0].text;
  }

  ZolSongBuffer* songs_ = nullptr;
  ZolInterfaceRecord record_{};
};

// A song manager holds its list while another program adds a song to the same card: the manager's
// delete, move or update then finds the card's generation ID changed, writes nothing, says so and
// reads the list again, so the other program's song stays and is listed.
TEST_F(LoadedExportsTest, AListAnotherProgramOutdatedIsReadAgainInsteadOfBeingWritten) {
  ASSERT_EQ(Add("mine.mp3", 3000), 1);
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 1), 1);
  enum class Then { Delete, Move, Update };
  for (const Then then : {Then::Delete, Then::Move, Then::Update}) {
    SCOPED_TRACE(static_cast<int>(then));
    // The other program: its own buffer, read from the same card and record file.
    ZolSongBuffer* other = x_->AllocSongBuffer();
    ASSERT_EQ(x_->ReadSongList(&record_, other), 1);
    const SongFile theirs = cardlib::testing::MakeSong(rig_->folder(), "theirs" + std::to_string(static_cast<int>(then)), 4000);
    ZolSongRecord r;
    std::memcpy(&r, &theirs.record, sizeof r);
    ASSERT_EQ(x_->AddSongData(&record_, other, &r), 1);
    ASSERT_EQ(x_->UpdateSongList(&record_, other, 1), 1);
    x_->FreeSongBuffer(other);
    const auto card = rig_->CardBytes(0, cardlib::kDirectorySize);
    boxes_.Take();

    int32_t result = 0;
    switch (then) {
      case Then::Delete: result = x_->DeleteSongData(&record_, songs_, 0); break;
      case Then::Move:
        ASSERT_EQ(x_->MoveSongList(songs_, 1, 0), 1) << "my list has one song more than before";
        result = x_->UpdateSongList(&record_, songs_, 1);
        break;
      case Then::Update:
        ASSERT_EQ(Add("late.mp3", 2000), 1);
        result = x_->UpdateSongList(&record_, songs_, 1);
        break;
    }
    EXPECT_EQ(result, 0);
    const auto shown = boxes_.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(std::string(shown[0].text).rfind("The MMC data was changed by another program", 0), 0u) << shown[0].text;
    EXPECT_EQ(shown[0].number, ZOL_MSG_LIST_OUTDATED);
    EXPECT_EQ(rig_->CardBytes(0, cardlib::kDirectorySize), card) << "nothing written from the outdated list";
    // Read again: the other program's song is in the list.
    const ZolSongRecord* list[64];
    uint32_t count = 0;
    ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
    ASSERT_GE(count, 2u);
    EXPECT_EQ(std::string(list[count - 1]->source_path), theirs.path);
  }
}

TEST_F(LoadedExportsTest, RefusedSongsAreWarnedAboutAndLeaveTheTableAsItWas) {
  const std::string warning = "VELTA Corvana Confirmation Messages / 2 / ";
  // Three songs of 1 MiB on the card, then the first taken away: 1 MiB free at the start and
  // 1,031,680 bytes at the end of the 4 MiB card.
  ASSERT_EQ(Add("a.mp3", 1u << 20), 1);
  ASSERT_EQ(Add("b.mp3", 1u << 20), 1);
  ASSERT_EQ(Add("c.mp3", 1u << 20), 1);
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 1), 1);
  ASSERT_EQ(x_->DeleteSongData(&record_, songs_, 0), 1);
  EXPECT_EQ(Add("big.mp3", 1536u << 10), 0);
  EXPECT_EQ(OneBox(), warning +
                          "Memory fragmentation is making it difficult to reserve sufficient space.\r\n"
                          "Delete a song to make more room");
  EXPECT_EQ(Add("huge.mp3", 2560u << 10), 0);
  EXPECT_EQ(OneBox(), warning +
                          "Insufficient memory. Either delete a song already in memory to\r\n"
                          "make room for new songs or select a smaller song for downloading.");
  // The lowest block that holds it: the freed one at the start, not the end's.
  ASSERT_EQ(Add("fits.mp3", 1000), 1);
  const ZolSongRecord* list[64];
  uint32_t count = 0;
  ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
  EXPECT_EQ(count, 3u);
  uint32_t start = 0;
  std::memcpy(&start, ZOL_SONG_BUFFER_HEAD(songs_)->record_file_header + 44 + 4 * 2, 4);
  EXPECT_EQ(start, 0x4200u);
  // Up to 64 songs in all; the 65th is refused.
  for (int k = 3; k < 64; ++k) ASSERT_EQ(Add("s" + std::to_string(k) + ".mp3", 512), 1) << k;
  EXPECT_TRUE(boxes_.Take().empty());
  EXPECT_EQ(Add("65.mp3", 512), 0);
  EXPECT_EQ(OneBox(), warning + "There are too many songs. No more songs can be stored.");
  ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
  EXPECT_EQ(count, 64u);
  // Without the download flag the pending ones are given up: the card keeps its two songs.
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 0), 1);
  ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Directory().songs.size(), 2u);
}

TEST_F(LoadedExportsTest, ACardWrittenElsewhereSinceIsNotListedUntilItsSongsAreKeptOrItIsInitialised) {
  ASSERT_EQ(Add("a.mp3", 5000), 1);
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 1), 1);
  const auto file = FileBytes(RecordFile());
  // Another PC wrote the card's directory: a new generation ID in its header block.
  std::vector<uint8_t> other(16, 0x5A);
  rig_->WriteCard(72, other);
  const auto card = rig_->CardBytes(0, 0x4200);
  EXPECT_EQ(x_->ReadSongList(&record_, songs_), 0) << "answered No";
  // The card holds a song: the question offers to keep it (buttons 3) as well as to initialise.
  auto shown = boxes_.Take();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "VELTA Corvana Confirmation Messages");
  EXPECT_EQ(shown[0].text, "The PC data and MMC data are different. The MMC holds 1 song.\r\n"
                           "Keep them and rebuild the PC data from the MMC? (Initialize the MMC erases them.)");
  EXPECT_EQ(shown[0].buttons, ZOL_BUTTONS_YES_OTHER_NO);
  EXPECT_EQ(shown[0].number, 110u) << "the question extends message 110";
  EXPECT_EQ(rig_->CardBytes(0, 0x4200), card) << "nothing written";
  EXPECT_EQ(FileBytes(RecordFile()), file);
  const ZolSongRecord* list[64];
  uint32_t count = 0;
  EXPECT_EQ(x_->GetSongList(songs_, list, 64, &count), 0) << "nothing loaded";

  // The record file of another card: the CID differs. A Yes keeps the card's song.
  std::vector<uint8_t> foreign = file;
  foreign[8] ^= 0xFF;
  const auto put_foreign = [&] {
    std::ofstream(RecordFile(), std::ios::binary).write(reinterpret_cast<const char*>(foreign.data()),
                                                        static_cast<std::streamsize>(foreign.size()));
  };
  put_foreign();
  boxes_.answers = {ZOL_ANSWER_YES};
  EXPECT_EQ(x_->ReadSongList(&record_, songs_), 1);
  shown = boxes_.Take();
  ASSERT_EQ(shown.size(), 1u) << "no box after the songs were kept";
  EXPECT_EQ(shown[0].text.rfind("Cannot verify the ID of the MMC. The MMC holds 1 song.", 0), 0u) << shown[0].text;
  ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
  ASSERT_EQ(count, 1u) << "kept";
  EXPECT_EQ(rig_->CardBytes(0, 0x4200), card) << "keeping only reads the card";
  EXPECT_EQ(FileBytes(RecordFile()).size(), cardlib::kRecordFileHeaderSize + 732 + 128);

  // The third answer initialises it.
  put_foreign();
  boxes_.answers = {ZOL_ANSWER_OTHER};
  EXPECT_EQ(x_->ReadSongList(&record_, songs_), 1);
  EXPECT_EQ(boxes_.Take().size(), 1u);
  ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
  EXPECT_EQ(count, 0u) << "initialised: an empty list";
  EXPECT_EQ(FileBytes(RecordFile()).size(), cardlib::kRecordFileHeaderSize);
  EXPECT_EQ(rig_->CardBytes(4, 1)[0], 0) << "the card's header block counts no song";
}

TEST_F(LoadedExportsTest, CancelInTheMiddleSongWritesTheFirstAndKeepsTheRestPending) {
  ASSERT_EQ(Add("on.mp3", 3000), 1);
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 1), 1);
  ASSERT_EQ(Add("first.mp3", 20000), 1);
  ASSERT_EQ(Add("middle.mp3", 800000), 1);
  ASSERT_EQ(Add("last.mp3", 20000), 1);
  // The middle song's writes wait for the dialog to be gone once the Cancel button is pressed.
  auto* state = static_cast<cardlib::DeviceState*>(record_.device_state);
  std::atomic<uint64_t> written{0};
  std::atomic<bool> middle{false};
  rig_->SetBulkHook([&](bool write, size_t size, uint32_t*) -> std::optional<bool> {
    if (!write) return std::nullopt;
    if (written.load() > 20480 + 16384) {
      middle = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (state->download_dialog_window.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    written += size;
    return std::nullopt;
  });
  script_.When([&] { return middle.load(); }, [] {});
  script_.Command(platform::IDCANCEL);
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 1), 1) << "a cancel is followed by the directory write";
  rig_->SetBulkHook(nullptr);
  EXPECT_TRUE(boxes_.Take().empty());
  EXPECT_EQ(x_->IsCurrentSongList(songs_), 0) << "two songs still pending";
  const auto* head = ZOL_SONG_BUFFER_HEAD(songs_);
  EXPECT_EQ(head->on_card[1], 1u);
  EXPECT_EQ(head->on_card[2], 0u);
  EXPECT_EQ(head->on_card[3], 0u);
  EXPECT_EQ(Directory().songs.size(), 2u) << "the song on the card and the first";
  const ZolSongRecord* list[64];
  uint32_t count = 0;
  ASSERT_EQ(x_->GetSongList(songs_, list, 64, &count), 1);
  ASSERT_EQ(count, 4u);
  std::vector<ZolSongRecord> on_card = {*list[0], *list[1]};
  EXPECT_EQ(FileBytes(RecordFile()), ExpectedRecordFile(on_card)) << "pending songs are never in the file";
  // The next update writes the rest.
  ASSERT_EQ(x_->UpdateSongList(&record_, songs_, 1), 1);
  EXPECT_EQ(x_->IsCurrentSongList(songs_), 1);
  EXPECT_EQ(Directory().songs.size(), 4u);
}

TEST_F(LoadedExportsTest, TheWatchTakenOutDuringADownloadShowsError130AndTheListMustBeReadAgain) {
  ASSERT_EQ(Add("a.mp3", 20000), 1);
  ASSERT_EQ(Add("b.mp3", 400000), 1);
  dock::emulator::DockFaults faults;
  faults.remove_after_bytes = 150000;
  rig_->model().SetFaults(faults);
  const uint32_t disconnects = rig_->Requests(dock::IOCTL_DOCK_DISCONNECT);
  EXPECT_EQ(x_->UpdateSongList(&record_, songs_, 1), 0);
  EXPECT_EQ(OneBox(), "VELTA Corvana Error Messages / 3 / Data writing to the MMC failed.");
  const ZolSongRecord* list[64];
  uint32_t count = 0;
  EXPECT_EQ(x_->GetSongList(songs_, list, 64, &count), 0) << "reset: not loaded";
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_DISCONNECT), disconnects + 1);
  EXPECT_EQ(Directory().songs.size(), 0u);
  EXPECT_EQ(x_->ZolGetDockPresent(&record_), 1) << "the dock is still there, the watch is not";
}

TEST_F(ExportsTest, FormattingBeforeTheFirstListNamesTheCardInTheNewRecordFile) {
  ZolSongBuffer* songs = x_->AllocSongBuffer();
  uint32_t needed = 0, number = 0;
  x_->EnumInterfaces(nullptr, 0, &needed, &number);
  ZolInterfaceRecord record{};
  ASSERT_EQ(x_->EnumInterfaces(&record, sizeof record, &needed, &number), 1);
  ASSERT_EQ(x_->OpenInterface(&record), 1);
  ASSERT_EQ(x_->NotifyEvent(&record, main_.handle()), 1);
  ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  boxes_.answers = {ZOL_ANSWER_YES};
  ASSERT_EQ(x_->FormatWatch(&record, songs), 1) << "connects by itself";
  ASSERT_EQ(x_->ReadSongList(&record, songs), 1);
  EXPECT_EQ(boxes_.Take().size(), 1u) << "only the format's own question";
  x_->FreeSongBuffer(songs);
  x_->NotifyEvent(&record, 0);
  x_->CloseInterface(&record);
}

TEST_F(ExportsTest, TheRecordFileStaysInTheFolderFoundAtLoadWhenTheHomeMovesLater) {
  zolaria::testing::TempFolder later;
  zolaria::testing::SetEnv("ZOLARIA_HOME", later.path());
  ZolSongBuffer* songs = x_->AllocSongBuffer();
  uint32_t needed = 0, number = 0;
  x_->EnumInterfaces(nullptr, 0, &needed, &number);
  ZolInterfaceRecord record{};
  ASSERT_EQ(x_->EnumInterfaces(&record, sizeof record, &needed, &number), 1);
  ASSERT_EQ(x_->OpenInterface(&record), 1);
  ASSERT_EQ(x_->NotifyEvent(&record, main_.handle()), 1);
  ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  boxes_.answers = {ZOL_ANSWER_YES};
  ASSERT_EQ(x_->FormatWatch(&record, songs), 1);
  ASSERT_EQ(x_->ReadSongList(&record, songs), 1) << "the check reads the file the format saved";
  EXPECT_EQ(boxes_.Take().size(), 1u) << "no question of an unknown card after the format";
  EXPECT_TRUE(std::filesystem::exists(RecordFile()));
  EXPECT_FALSE(std::filesystem::exists(later.path() / "data" / "kavrodat0.id"));
  char path[512];
  ASSERT_LT(x_->ZolGetRecordFilePath(path, sizeof path), sizeof path);
  EXPECT_EQ(std::filesystem::path(path), RecordFile());
  x_->FreeSongBuffer(songs);
  x_->NotifyEvent(&record, 0);
  x_->CloseInterface(&record);
}

TEST_F(ExportsTest, AHostReadsTheLastErrorAndAListReadAfterADisconnectConnectsAgain) {
  ZolSongBuffer* songs = x_->AllocSongBuffer();
  uint32_t needed = 0, number = 0;
  x_->EnumInterfaces(nullptr, 0, &needed, &number);
  ZolInterfaceRecord record{};
  ASSERT_EQ(x_->EnumInterfaces(&record, sizeof record, &needed, &number), 1);
  ASSERT_EQ(x_->OpenInterface(&record), 1);
  ASSERT_EQ(x_->NotifyEvent(&record, main_.handle()), 1);
  ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  ASSERT_EQ(x_->ConnectInterface(&record), 1);
  // A card never initialised, left so: the check's ERROR_BAD_FORMAT reaches the host.
  boxes_.answers = {ZOL_ANSWER_NO};
  EXPECT_EQ(x_->ReadSongList(&record, songs), 0);
  EXPECT_EQ(x_->ZolGetLastError(), 11u);
  boxes_.answers = {ZOL_ANSWER_YES};
  ASSERT_EQ(x_->ReadSongList(&record, songs), 1);
  boxes_.Take();

  // The card let go, as the song manager's inactivity timer does: the next load connects first,
  // through the connection dialog, and reads the list with no box at all.
  ASSERT_EQ(x_->DisconnectInterface(&record), 1);
  const int connects = rig_->Requests(dock::IOCTL_DOCK_CONNECT);
  ASSERT_EQ(x_->ReadSongList(&record, songs), 1);
  EXPECT_TRUE(boxes_.Take().empty());
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_CONNECT), connects + 1);
  x_->FreeSongBuffer(songs);
  x_->DisconnectInterface(&record);
  x_->NotifyEvent(&record, 0);
  x_->CloseInterface(&record);
}

}  // namespace

// The host's work before a send runs in the download dialog on a thread of the library's, its
// reports answered "go on" until the dialog is cancelled; the call returns once the work ended.
TEST_F(ExportsTest, HostWorkRunsInTheDownloadDialogOnAThreadOfItsOwn) {
  struct Seen {
    int reports = 0;
    int go_on = 0;
    std::thread::id thread;
    int32_t answer = 1;
  };
  const ZolDialogWork work = [](void* context, ZolWorkProgress progress, void* progress_context) -> int32_t {
    auto* seen = static_cast<Seen*>(context);
    seen->thread = std::this_thread::get_id();
    for (uint64_t done = 0; done <= 4; ++done) {
      ++seen->reports;
      seen->go_on += progress(progress_context, done, 4);
    }
    return seen->answer;
  };
  Seen made;
  EXPECT_EQ(x_->ZolRunWorkDialog(0, "Making a copy for the watch of a.flac", work, &made), 1);
  EXPECT_EQ(made.reports, 5);
  EXPECT_EQ(made.go_on, 5);
  EXPECT_NE(made.thread, std::this_thread::get_id());
  Seen failed;
  failed.answer = 0;
  EXPECT_EQ(x_->ZolRunWorkDialog(0, "Making a copy for the watch of b.flac", work, &failed), 0);
  EXPECT_EQ(failed.reports, 5);
  EXPECT_EQ(x_->ZolRunWorkDialog(0, "nothing", nullptr, nullptr), 0);
}
