// The update and its download run over the status monitor and zolpipe on the emulated dock: the
// download dialog driven by the scripted message loop, the card's bytes and the record file
// checked afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/layout/card_directory.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "cardlib/records/card_identity.hpp"
#include "cardlib/records/file_port.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/update/device_card_port.hpp"
#include "cardlib/update/update.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"

namespace cardlib {
namespace {

using testing::DockRig;
using testing::SongFile;

// What the download dialog asked its view to show.
class RecordingDownloadView final : public DownloadDialogView {
 public:
  struct Log {
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<uint32_t> ranges;
    std::vector<uint32_t> positions;
    std::vector<TransferFigures> figures;
    int opened = 0, closed = 0;
  };
  explicit RecordingDownloadView(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void Open(platform::WindowHandle, platform::WindowHandle, const DialogTemplate& t) override {
    std::lock_guard guard(log_->lock);
    if (t.id == IDD_DOWNLOAD) ++log_->opened;
  }
  void PlayAnimation(int, int) override {}
  void StopAnimation(int) override {}
  void SetText(int control, const std::string& text) override {
    std::lock_guard guard(log_->lock);
    if (control == IDC_DOWNLOAD_TEXT) log_->texts.push_back(text);
  }
  void SetProgressRange(int, uint32_t range) override {
    std::lock_guard guard(log_->lock);
    log_->ranges.push_back(range);
  }
  void SetProgressPosition(int, uint32_t position) override {
    std::lock_guard guard(log_->lock);
    log_->positions.push_back(position);
  }
  void ShowFigures(const TransferFigures& f) override {
    std::lock_guard guard(log_->lock);
    log_->figures.push_back(f);
  }
  void Close() override {
    std::lock_guard guard(log_->lock);
    ++log_->closed;
  }

 private:
  std::shared_ptr<Log> log_;
};

bool PumpUntil(platform::ScriptedMessageLoop& script, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    script.DeliverPending();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    SetDialogViewFactory([log = views_] { return std::make_unique<RecordingDownloadView>(log); });
    testing::RigOptions options;
    options.card_size = 8u << 20;
    rig_ = std::make_unique<DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    ASSERT_TRUE(testing::OpenConnected(*rig_));
    NotifyStatusWindow(state(), main_.handle());
    ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
    script_.DeliverPending();
    port_ = std::make_unique<DeviceCardPort>(state());
    session_ = std::make_unique<CardSession>(*port_, files_on_disk_, random_);
    session_->record_file = rig_->folder().path() / "kavrodat0.id";
    // A fresh card: the identity check asks (100), Yes initialises it, the list is empty.
    boxes_->Answer(platform::MessageAnswer::Yes);
    ASSERT_TRUE(ReadSongList(*session_, songs_));
    boxes_->Clear();
  }
  void TearDown() override {
    if (rig_) StopStatusMonitor(rig_->state());
    SetDialogViewFactory(nullptr);
    platform::SetMessageBoxPort(nullptr);
  }
  DeviceState& state() { return rig_->state(); }
  SongFile Song(const std::string& name, uint32_t bytes) {
    SongFile song = testing::MakeSong(rig_->folder(), name, bytes);
    files_.push_back(song);
    return song;
  }
  void Add(const SongFile& song) { ASSERT_TRUE(AddSong(songs_, song.record)); }
  bool Update(bool download) { return UpdateSongList(*session_, state(), songs_, download, done_); }
  CardDirectory Directory() {
    const auto bytes = rig_->CardBytes(0, kDirectorySize);
    return ReadCardDirectory(std::span<const uint8_t, kDirectorySize>(bytes.data(), kDirectorySize), 8u << 20);
  }
  // The card holds each of `expected` at its block, and the directory lists exactly them, in order.
  void ExpectCardHolds(const std::vector<SongFile>& expected) {
    const CardDirectory d = Directory();
    ASSERT_EQ(d.songs.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(d.songs[k].entry.length, expected[k].audio.size()) << k;
      EXPECT_EQ(rig_->CardBytes(d.songs[k].entry.start, static_cast<uint32_t>(expected[k].audio.size())),
                expected[k].audio)
          << "song " << k << " on the card";
    }
    // The record file is the header image, then the records and entries of those songs, and
    // carries the card's generation ID.
    const auto& file = files_on_disk_.Bytes(session_->record_file);
    ASSERT_EQ(file.size(), kRecordFileHeaderSize + expected.size() * kRecordFileSongSize);
    const RecordFileHeader header =
        DecodeRecordFileHeader(std::span<const uint8_t, kRecordFileHeaderSize>(file.data(), kRecordFileHeaderSize));
    EXPECT_EQ(header.generation_id, d.header.generation_id);
    EXPECT_EQ(header.song_count, expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(header.start[k], d.songs[k].entry.start);
      const SongRecord record = DecodeSongRecord(std::span<const uint8_t, kSongRecordSize>(
          file.data() + kRecordFileHeaderSize + k * kSongRecordSize, kSongRecordSize));
      EXPECT_STREQ(record.source_path, expected[k].record.source_path);
    }
  }
  std::vector<std::string> Texts() {
    std::lock_guard guard(views_->lock);
    return views_->texts;
  }
  bool TextShown(const std::string& prefix) {
    std::lock_guard guard(views_->lock);
    return std::any_of(views_->texts.begin(), views_->texts.end(),
                       [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }

  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  std::shared_ptr<RecordingDownloadView::Log> views_ = std::make_shared<RecordingDownloadView::Log>();
  platform::ScriptedMessageLoop script_;
  platform::RecordingWindow main_;
  std::unique_ptr<DockRig> rig_;
  std::unique_ptr<DeviceCardPort> port_;
  MemoryFiles files_on_disk_;
  PseudoRandom random_{7};
  std::unique_ptr<CardSession> session_;
  SongBuffer songs_;
  std::atomic<uint32_t> done_{0};
  std::vector<SongFile> files_;
};


TEST_F(UpdateTest, ProgressLinesCountTheSongsOnTheCardAndNameEachSongWhateverItsLength) {
  const SongFile a = Song("a.mp3", 3000), b = Song("b.mp3", 5000);
  Add(a);
  Add(b);
  ASSERT_TRUE(Update(true));
  {
    std::lock_guard guard(views_->lock);
    views_->texts.clear();
  }
  // A name longer than any fixed line buffer of 128 characters.
  const std::string long_name = std::string(150, 'x') + ".mp3";
  const SongFile c = Song("c.mp3", 7000), d = Song("d.mp3", 100), e = Song(long_name, 20000);
  Add(c);
  Add(d);
  Add(e);
  // Each song's writes wait until the dialog has shown its line: the thread ends the dialog
  // itself, and lines still queued then are never shown.
  const std::vector<uint64_t> ends = {SongBlockLength(c.record), SongBlockLength(c.record) + SongBlockLength(d.record)};
  uint64_t written = 0;
  rig_->SetBulkHook([&](bool write, size_t size, uint32_t*) -> std::optional<bool> {
    if (!write) return std::nullopt;
    const size_t song = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Texts().size() <= song && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    written += size;
    return std::nullopt;
  });
  ASSERT_TRUE(Update(true));
  rig_->SetBulkHook(nullptr);
  EXPECT_FALSE(script_.stalled());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"3/5... " + c.path, "4/5... " + d.path, "5/5... " + e.path}));
  EXPECT_EQ(songs_.list_current, 1u);
  EXPECT_TRUE(boxes_->shown().empty());
  ExpectCardHolds({a, b, c, d, e});
  EXPECT_EQ(state().download_dialog_window.load(), 0u);
}

TEST_F(UpdateTest, AMillionByteSongCountsOneHundredAndTwentyTwoUnitsOfEightKilobytes) {
  const SongFile a = Song("a.mp3", 1000000);
  Add(a);
  // Each chunk waits until the dialog has shown the steps posted before it, so only the last
  // step can still be queued when the thread ends the dialog.
  uint32_t chunks = 0;
  rig_->SetBulkHook([&](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (!write) return std::nullopt;
    const size_t shown = chunks / 4 + 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard guard(views_->lock);
        if (views_->positions.size() >= shown || std::chrono::steady_clock::now() > until) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ++chunks;
    return std::nullopt;
  });
  ASSERT_TRUE(Update(true));
  rig_->SetBulkHook(nullptr);
  std::lock_guard guard(views_->lock);
  EXPECT_EQ(views_->ranges, (std::vector<uint32_t>{122}));
  // One step per 8 KB, from 0.
  ASSERT_GE(views_->positions.size(), 122u);
  ASSERT_LE(views_->positions.size(), 123u);
  for (size_t p = 0; p < views_->positions.size(); ++p) EXPECT_EQ(views_->positions[p], p);
  ASSERT_FALSE(views_->figures.empty());
  const TransferFigures& last = views_->figures.back();
  EXPECT_EQ(last.song_bytes, 1000448u);
  EXPECT_EQ(last.run_bytes, 1000448u);
  EXPECT_EQ(last.song_done, views_->positions.back() * 8192u);
  EXPECT_EQ(last.run_done, last.song_done);
  EXPECT_EQ(views_->opened, 1);
  EXPECT_EQ(views_->closed, 1);
}

TEST_F(UpdateTest, CancelInTheMiddleSongKeepsItAndTheRestPendingAndWritesTheFirst) {
  const SongFile on = Song("on.mp3", 4000);
  Add(on);
  ASSERT_TRUE(Update(true));
  const SongFile first = Song("1.mp3", 10000), middle = Song("2.mp3", 600000), last = Song("3.mp3", 9000);
  Add(first);
  Add(middle);
  Add(last);
  // The middle song's writes wait until the dialog has gone, so the cancel lands inside it.
  std::atomic<uint64_t> written{0};
  const uint64_t before_middle = SongBlockLength(first.record);
  rig_->SetBulkHook([&](bool write, size_t size, uint32_t*) -> std::optional<bool> {
    if (!write) return std::nullopt;
    if (written.load() > before_middle + 16384) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (state().download_dialog_window.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    written += size;
    return std::nullopt;
  });
  script_.When([&] { return TextShown("3/4... "); }, [] {});
  script_.Command(platform::IDCANCEL);
  ASSERT_TRUE(Update(true)) << "a cancel is followed by the directory write";
  rig_->SetBulkHook(nullptr);
  EXPECT_LT(written.load(), before_middle + 600000) << "no chunk after the cancel";
  EXPECT_EQ(SongCount(songs_), 4u);
  EXPECT_EQ(songs_.on_card[0], 1u);
  EXPECT_EQ(songs_.on_card[1], 1u);
  EXPECT_EQ(songs_.on_card[2], 0u);
  EXPECT_EQ(songs_.on_card[3], 0u);
  EXPECT_EQ(songs_.list_current, 0u);
  EXPECT_EQ(done_.load(), 1u);
  EXPECT_GE(rig_->Requests(dock::IOCTL_DOCK_ABORT_TRANSFER), 1u);
  EXPECT_TRUE(boxes_->shown().empty()) << "a cancel shows nothing";
  ExpectCardHolds({on, first});
}

TEST_F(UpdateTest, TheWatchTakenOutDuringADownloadFailsItWithError130AndResetsTheList) {
  const SongFile a = Song("a.mp3", 30000), b = Song("b.mp3", 300000);
  Add(a);
  Add(b);
  dock::emulator::DockFaults faults;
  faults.remove_after_bytes = 100000;
  rig_->model().SetFaults(faults);
  const uint32_t disconnects = rig_->Requests(dock::IOCTL_DOCK_DISCONNECT);
  EXPECT_FALSE(Update(true));
  const auto shown = boxes_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Data writing to the MMC failed.");
  EXPECT_EQ(shown[0].caption, "VELTA Corvana Error Messages");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
  EXPECT_EQ(state().transfer_status.load(), kTransferFailed);
  EXPECT_EQ(state().connected_flag.load(), 0u);
  EXPECT_FALSE(IsLoaded(songs_)) << "the list must be read again";
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_DISCONNECT), disconnects + 1);
  EXPECT_EQ(Directory().songs.size(), 0u) << "no directory was written";
}

// A song's file changed between its analysis and its download: the song fails with 136 and a
// line naming the file and what happened to it, stays pending, and nothing waits on the file.
TEST_F(UpdateTest, ASongWhoseFileChangedSinceItsAnalysisFailsNamingTheFileAndStaysPending) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* said;
  };
  const Case cases[] = {
      {"gone", [](const std::string& path) { std::filesystem::remove(path); }, "cannot be opened any more"},
      {"a FIFO without a writer",
       [](const std::string& path) {
         std::filesystem::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "is no longer a regular file"},
      {"a link to the zero device",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("/dev/zero", path);
       },
       "is no longer a regular file"},
      {"shorter", [](const std::string& path) { std::filesystem::resize_file(path, 1000); },
       "3000 bytes then, 1000 now"},
      {"longer", [](const std::string& path) { std::filesystem::resize_file(path, 5000); },
       "3000 bytes then, 5000 now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_->Clear();
    const SongFile a = Song(std::string("a-") + c.name + ".mp3", 3000), b = Song(std::string("b-") + c.name + ".mp3", 3000);
    const uint32_t first = SongCount(songs_);
    Add(a);
    Add(b);
    c.change(b.path);
    EXPECT_FALSE(Update(true));
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.rfind("The file you selected does not contain downloadable song data.\r\n\"" + b.path + "\" ", 0), 0u)
        << shown[0].text;
    EXPECT_NE(shown[0].text.find(c.said), std::string::npos) << shown[0].text;
    EXPECT_EQ(state().transfer_status.load(), kTransferNoSourceFile);
    EXPECT_EQ(songs_.on_card[first], 1u);
    EXPECT_EQ(songs_.on_card[first + 1], 0u);
    EXPECT_TRUE(IsLoaded(songs_)) << "the watch is still connected: nothing to read again";
    // The song written before the failure is in the card's directory: it need not be written again.
    EXPECT_EQ(Directory().songs.size(), first + 1);
    EXPECT_EQ(songs_.list_current, 0u);
    ASSERT_TRUE(DeleteSong(*session_, songs_, first + 1));
  }
}

TEST_F(UpdateTest, WithoutTheDownloadFlagThePendingSongsAreGivenUpAndTheDirectoryWritten) {
  const SongFile a = Song("a.mp3", 5000);
  Add(a);
  ASSERT_TRUE(Update(true));
  const Space before = ReportSpace(songs_);
  Add(Song("b.mp3", 200000));
  Add(Song("c.mp3", 300000));
  const auto generation = Directory().header.generation_id;
  rig_->ClearWire();
  ASSERT_TRUE(Update(false));
  EXPECT_EQ(SongCount(songs_), 1u);
  EXPECT_EQ(ReportSpace(songs_).free_kb, before.free_kb) << "their blocks are free again";
  EXPECT_EQ(songs_.list_current, 1u);
  EXPECT_TRUE(rig_->BulkOutSizes().size() >= 3u);
  EXPECT_NE(Directory().header.generation_id, generation) << "the directory was written";
  EXPECT_EQ(views_->opened, 1) << "only the first update downloaded";
  ExpectCardHolds({a});
}

// The dock spoils one byte of the middle song's block: read back, it alone stays pending, keeps
// its block, and the next update writes it there again.
TEST_F(UpdateTest, ReadBackLeavesASongThatDiffersPendingAndWritesTheOthers) {
  const SongFile a = Song("a.mp3", 3000), b = Song("b.mp3", 70000), c = Song("c.mp3", 7000);
  Add(a);
  Add(b);
  Add(c);
  const Space space = ReportSpace(songs_);
  const uint32_t b_start = songs_.header.start[1];
  dock::emulator::DockFaults faults;
  faults.corrupt_address = b_start + 66000;  // in the second range read back
  rig_->model().SetFaults(faults);
  UpdateReadBack read_back;
  ASSERT_TRUE(UpdateSongList(*session_, state(), songs_, true, done_, &read_back));
  EXPECT_EQ(read_back.songs_differ, std::vector<uint32_t>{1});
  EXPECT_EQ(read_back.areas_differ, 0u);
  EXPECT_EQ(songs_.on_card[0], 1u);
  EXPECT_EQ(songs_.on_card[1], 0u);
  EXPECT_EQ(songs_.on_card[2], 1u);
  EXPECT_EQ(songs_.list_current, 0u);
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(ReportSpace(songs_).free_kb, space.free_kb) << "the pending song keeps its block";
  ExpectCardHolds({a, c});

  rig_->model().SetFaults({});
  read_back = {};
  ASSERT_TRUE(UpdateSongList(*session_, state(), songs_, true, done_, &read_back));
  EXPECT_TRUE(read_back.songs_differ.empty());
  EXPECT_EQ(songs_.header.start[1], b_start);
  EXPECT_EQ(songs_.list_current, 1u);
  ExpectCardHolds({a, b, c});
}

// Each directory area spoilt in turn: the write stops at it with its box, before the areas after
// it, and the record file keeps describing the card as it was. The first write only appends and
// leaves the header for last; after a failure the card's directory is not known, so each later
// write begins with a header that counts no song and takes the new generation ID.
TEST_F(UpdateTest, ADirectoryAreaThatReadsBackOtherwiseFailsTheDirectoryWriteThere) {
  const SongFile a = Song("a.mp3", 3000);
  Add(a);
  const auto record_file = files_on_disk_.Bytes(session_->record_file);
  struct Case {
    uint32_t address;
    uint32_t area;
    const char* box;
    bool header_changed;
  };
  const Case cases[] = {
      {kAnimationAreaAddress + 1, kAnimationAreaDiffers, "Writing of the animation pattern failed.", false},
      {kSongIndexAddress + 8, kSongIndexDiffers, "Writing of the song index failed.", true},
      {kHeaderBlockAddress + 72, kHeaderBlockDiffers, "Writing of the song index failed.", true},
  };
  for (const Case& c : cases) {
    const auto header = rig_->CardBytes(kHeaderBlockAddress, kHeaderBlockSize);
    dock::emulator::DockFaults faults;
    faults.corrupt_address = c.address;
    rig_->model().SetFaults(faults);
    boxes_->Clear();
    UpdateReadBack read_back;
    EXPECT_FALSE(UpdateSongList(*session_, state(), songs_, true, done_, &read_back)) << c.address;
    EXPECT_EQ(read_back.areas_differ, c.area);
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u) << c.address;
    EXPECT_EQ(shown[0].text.rfind(c.box, 0), 0u) << shown[0].text;
    const auto header_after = rig_->CardBytes(kHeaderBlockAddress, kHeaderBlockSize);
    EXPECT_EQ(header_after != header, c.header_changed) << c.address;
    if (c.header_changed) {
      EXPECT_EQ(header_after[4], 0) << "the header counts no song while the areas are rewritten";
    }
    EXPECT_EQ(files_on_disk_.Bytes(session_->record_file), record_file) << c.address;
    EXPECT_EQ(songs_.list_current, 0u);
  }
  rig_->model().SetFaults({});
  UpdateReadBack read_back;
  ASSERT_TRUE(UpdateSongList(*session_, state(), songs_, true, done_, &read_back));
  EXPECT_EQ(read_back.areas_differ, 0u);
  ExpectCardHolds({a});
}

TEST_F(UpdateTest, NothingChangedTouchesNothing) {
  rig_->ClearWire();
  const uint32_t requests = rig_->Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS);
  state().connected_flag = 0;
  EXPECT_TRUE(Update(true));
  EXPECT_TRUE(rig_->Wire().empty());
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_CONNECT), 0u) << "not even a connection";
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), requests);
  EXPECT_EQ(views_->opened, 0);
}

}  // namespace
}  // namespace cardlib
