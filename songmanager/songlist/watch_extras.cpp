// The extra commands of the main window's popup menus: songs saved back to the PC, songs
// verified against their files, the record file rebuilt from the card, a folder synced onto the
// watch. They reach the card the way the command line does: the library's exports for the song
// table and the raw reads, cardlib/beyond for what is done with the bytes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cardlib/beyond/raw_reads_card_port.hpp"
#include "cardlib/beyond/song_pull.hpp"
#include "cardlib/beyond/song_verify.hpp"
#include "cardlib/beyond/sync_plan.hpp"
#include "platform/bounded_file.hpp"
#include "platform/latin1_text.hpp"
#include "platform/message_box.hpp"
#include "platform/replace_file.hpp"
#include "songmanager/songlist/song_manager.hpp"

namespace songmanager {
namespace {

inline constexpr char kResultCaption[] = "Zolaria";
inline constexpr char kQuestionCaption[] = "Confirmation Messages";

// The card read through the library's raw exports. It writes nothing.
class LibraryCardPort final : public cardlib::RawReadsCardPort {
 public:
  LibraryCardPort(CardLibrary& library, InterfaceRecord* record) : library_(library), record_(record) {}
  bool Connect() override { return library_.ConnectInterface(record_) != 0; }
  bool Disconnect() override { return library_.DisconnectInterface(record_) != 0; }

 private:
  bool SetReadCondition(uint32_t address, uint32_t length) override {
    return library_.ExSetReadCondition(record_, address, length) != 0;
  }
  bool ReadSingleBlock(uint8_t* out, uint32_t length, uint32_t* read) override {
    return library_.ExReadSingleBlock(record_, out, length, read) != 0;
  }
  bool GetWatchStatus(uint32_t* status) override { return library_.ExGetWatchStatus(record_, status) != 0; }

  CardLibrary& library_;
  InterfaceRecord* record_;
};

// Boxes raised while files are analysed become lines of the report instead of one box each.
class CollectedBoxes final : public platform::MessageBoxPort {
 public:
  CollectedBoxes() : previous_(platform::CurrentMessageBoxPort()) {}
  platform::MessageAnswer Show(const platform::MessageBoxRequest& request) override {
    texts.push_back(request.text);
    return platform::SafeAnswer(request.buttons);
  }
  std::vector<std::string> texts;
  std::shared_ptr<platform::MessageBoxPort> previous_;
};

struct CollectScope {
  std::shared_ptr<CollectedBoxes> boxes = std::make_shared<CollectedBoxes>();
  CollectScope() { platform::SetMessageBoxPort(boxes); }
  ~CollectScope() { platform::SetMessageBoxPort(boxes->previous_); }
};

std::string SongName(uint32_t k, const cardlib::SongRecord& record) {
  const std::string path(record.source_path, strnlen(record.source_path, sizeof record.source_path));
  const size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return "song " + std::to_string(k + 1) + (name.empty() ? std::string() : " (" + name + ")");
}

// A new file, never over one that is there; a partial file is taken away again.
bool WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) {
    error = errno == EEXIST ? "is there already" : std::string("cannot be created: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "could not be written whole";
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
  }
  return true;
}

std::string Songs(size_t n) { return std::to_string(n) + (n == 1 ? " song" : " songs"); }

std::string Lines(const ExtraReport& report) {
  std::string text;
  for (const auto& line : report.lines) text += line + "\n";
  if (!text.empty()) text += "\n";
  return text + report.summary;
}

}  // namespace

// Raw reads need the card connected; the inactivity timer may have let it go.
bool SongManager::ConnectCard() {
  if (interface_ == nullptr) return false;
  SetLink(1);
  const bool ok = library_.ConnectInterface(interface_) != 0;
  SetLink(0);
  return ok;
}

ExtraReport SongManager::Finish(ExtraReport report) {
  view_.ProgressFinished();
  platform::ShowMessageBox(Lines(report), report.ok ? kResultCaption : kErrorCaption,
                           report.ok ? platform::MessageIcon::Information : platform::MessageIcon::Error);
  if (connected()) StartTimer();
  return report;
}

bool SongManager::CanReadSelectedSongs() const {
  if (!connected()) return false;
  return std::any_of(selected_.begin(), selected_.end(), [&](int row) {
    return row >= 0 && row < song_count_ && library_.OnCardFlag(songs_, static_cast<uint32_t>(row)) == 1;
  });
}

ExtraReport SongManager::SaveSongsToPc(const std::filesystem::path& folder) {
  ExtraReport report;
  if (!connected()) return report;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    report.summary = folder.string() + ": not a folder; nothing was saved.";
    return Finish(report);
  }
  StopTimer();
  const std::vector<int> rows = selected_;
  if (!ConnectCard()) {
    report.summary = "The watch could not be reached; nothing was saved.";
    return Finish(report);
  }
  LibraryCardPort card(library_, interface_);
  size_t saved = 0, asked = 0;
  for (const int row : rows) {
    if (row < 0 || row >= song_count_ || pointers_[row] == nullptr) continue;
    const auto k = static_cast<uint32_t>(row);
    ++asked;
    const cardlib::SongRecord record = *pointers_[row];
    if (library_.OnCardFlag(songs_, k) != 1) {
      report.lines.push_back(SongName(k, record) + " waits for the next update and is not on the watch yet.");
      continue;
    }
    const std::string name = cardlib::PulledFileName(record, k + 1);
    const std::filesystem::path path = folder / (record.source_path[0] != '\0' ? name : platform::Utf8FromLatin1(name));
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (there && platform::ShowMessageBox(path.string() + " is there already. Do you want to replace it?",
                                          kQuestionCaption, platform::MessageIcon::Question,
                                          platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes) {
      report.lines.push_back(path.string() + " was kept; " + SongName(k, record) + " not saved.");
      continue;
    }
    const std::string label = "Saving " + SongName(k, record);
    bool stopped = false;
    SetLink(1);
    const auto bytes = cardlib::PullSong(card, library_.SongStart(songs_, k), record, [&](uint64_t done, uint64_t total) {
      stopped = !view_.Progress(label, done, total);
      return !stopped;
    });
    SetLink(0);
    if (!bytes) {
      report.lines.push_back(SongName(k, record) + (stopped ? ": stopped." : " could not be read from the watch."));
      if (stopped) break;
      continue;
    }
    std::string error;
    bool written = false;
    if (there) {
      const platform::ReplaceResult r = platform::ReplaceFile(path, std::span<const uint8_t>(*bytes));
      written = r.ok;
      error = r.error;
    } else {
      written = WriteNewFile(path, *bytes, error);
      if (!written) error = path.string() + " " + error;
    }
    if (!written) {
      report.lines.push_back(error + "; " + SongName(k, record) + " not saved.");
      continue;
    }
    report.lines.push_back(SongName(k, record) + " -> " + path.string() + " (" + std::to_string(bytes->size()) +
                           " bytes)");
    ++saved;
  }
  report.ok = asked != 0 && saved == asked;
  report.summary = "Saved " + std::to_string(saved) + " of " + std::to_string(asked) + " songs to " + folder.string() + ".";
  return Finish(report);
}

ExtraReport SongManager::VerifySongsOnWatch() {
  ExtraReport report;
  if (!connected()) return report;
  StopTimer();
  std::vector<uint32_t> indexes;
  if (!selected_.empty()) {
    for (const int row : selected_)
      if (row >= 0 && row < song_count_) indexes.push_back(static_cast<uint32_t>(row));
  } else {
    for (int k = 0; k < song_count_; ++k) indexes.push_back(static_cast<uint32_t>(k));
  }
  if (!ConnectCard()) {
    report.summary = "The watch could not be reached; nothing was verified.";
    return Finish(report);
  }
  LibraryCardPort card(library_, interface_);
  size_t compared = 0, same = 0;
  SetLink(1);
  for (const uint32_t k : indexes) {
    const cardlib::SongRecord record = *pointers_[k];
    const std::string name = SongName(k, record);
    if (library_.OnCardFlag(songs_, k) != 1) {
      report.lines.push_back(name + " waits for the next update; not compared.");
      continue;
    }
    const std::string path(record.source_path, strnlen(record.source_path, sizeof record.source_path));
    if (path.empty()) {
      report.lines.push_back(name + ": no source file to compare with.");
      continue;
    }
    const platform::FileBytes file =
        platform::ReadBoundedFile(path, {"song file", uint64_t{1} << 32, platform::kRegularFile});
    if (!file.error.empty()) {
      report.lines.push_back(name + " not compared: " + file.error);
      continue;
    }
    // A file edited since it was added says nothing about what the card got.
    if (file.bytes.size() != record.file_size) {
      report.lines.push_back(name + " not compared: " + path + " has changed since it was added.");
      continue;
    }
    if (!view_.Progress("Verifying " + name, compared, indexes.size())) {
      report.lines.push_back("Stopped.");
      break;
    }
    const cardlib::SongVerification v = cardlib::VerifySong(card, library_.SongStart(songs_, k), record, file.bytes);
    switch (v.outcome) {
      case cardlib::VerifyOutcome::Same:
        ++compared;
        ++same;
        report.lines.push_back(name + ": the same as " + path);
        break;
      case cardlib::VerifyOutcome::Differs:
        ++compared;
        report.lines.push_back(name + ": the watch's bytes differ from " + path + " at byte " +
                               std::to_string(v.first_difference) + " of the song.");
        break;
      case cardlib::VerifyOutcome::CardUnreadable:
        ++compared;
        report.lines.push_back(name + ": could not be read back from the watch.");
        break;
      case cardlib::VerifyOutcome::FileShort:
        report.lines.push_back(name + " not compared: " + path + " is shorter than its record says.");
        break;
    }
  }
  // The directory lists exactly the songs on the card, with the record file's generation ID.
  std::vector<cardlib::ListedSong> listed;
  for (int k = 0; k < song_count_; ++k) {
    if (library_.OnCardFlag(songs_, static_cast<uint32_t>(k)) != 1) continue;
    listed.push_back({*pointers_[k], library_.SongStart(songs_, static_cast<uint32_t>(k))});
  }
  const cardlib::DirectoryVerification d = cardlib::VerifyDirectory(card, library_.RecordGenerationId(songs_), listed);
  SetLink(0);
  if (!d.readable) report.lines.push_back("The directory could not be read back from the watch.");
  if (d.readable && !d.header_same) report.lines.push_back("The watch's header block is not the one last written.");
  for (const uint32_t k : d.entries_differ)
    report.lines.push_back("The watch's index entry of song " + std::to_string(k + 1) + " differs from the list.");
  report.ok = same == compared && d.same();
  report.summary = "Verified " + std::to_string(same) + " of " + std::to_string(indexes.size()) + " songs" +
                   (d.same() ? " and the directory." : "; the directory differs.");
  return Finish(report);
}

ExtraReport SongManager::RebuildRecordFromWatch() {
  ExtraReport report;
  if (!CanRebuildRecord()) return report;
  StopTimer();
  SetLink(1);
  const int32_t r = library_.AdoptCard(interface_, songs_);
  SetLink(0);
  if (r == 0) {
    // The library has said why; what is shown stays as it was.
    if (connected()) StartTimer();
    return report;
  }
  report.ok = true;
  if (r == 2) {
    report.summary = "The PC's record already describes this watch; nothing was changed.";
    return Finish(report);
  }
  shown_ = Shown::kNone;
  watch_song_ = false;
  ResetInfoRows();
  Notify(kFramesChanged);
  if (!ShowLoadedList()) {
    report.ok = false;
    report.summary = "The PC's record was rebuilt, but the watch's songs could not be shown.";
    return Finish(report);
  }
  report.summary = "The PC's record was rebuilt from the watch: " + Songs(static_cast<size_t>(song_count_)) + ", " +
                   free_text_ + "free.";
  return Finish(report);
}

ExtraReport SongManager::MakeWatchHoldFolder(const std::filesystem::path& folder) {
  ExtraReport report;
  if (!connected()) return report;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (IsMp3Name(entry.path().filename().string()) && entry.is_regular_file(ec)) files.push_back(entry.path());
  if (ec) {
    report.summary = folder.string() + " cannot be listed: " + ec.message();
    return Finish(report);
  }
  std::sort(files.begin(), files.end());
  StopTimer();
  std::vector<cardlib::SyncCandidate> candidates;
  {
    CollectScope collect;
    SongAnalyser analyser;
    for (const auto& path : files) {
      collect.boxes->texts.clear();
      if (analyser.AnalyseSongFile(path.string()) != 1 || !analyser.downloadable()) {
        const std::string why = collect.boxes->texts.empty() ? std::string("not downloadable song data")
                                                             : collect.boxes->texts.front();
        report.lines.push_back(path.string() + ": " + why + "; left out.");
        continue;
      }
      candidates.push_back({path.filename().string(), analyser.pending_record()});
      // The analyser keeps its record between files; a synced song has no character.
      std::memset(&candidates.back().record.character, 0, sizeof candidates.back().record.character);
    }
  }
  std::vector<cardlib::CardSong> card;
  for (int k = 0; k < song_count_; ++k)
    card.push_back({*pointers_[k], library_.SongStart(songs_, static_cast<uint32_t>(k))});
  uint32_t total_kb = 0, free_kb = 0;
  library_.GetCapacity(songs_, &total_kb, &free_kb);
  const cardlib::SyncPlan plan = cardlib::PlanSync(card, candidates, total_kb * 1024, false);
  for (const size_t f : plan.add) report.lines.push_back("add " + candidates[f].name);
  for (const auto& problem : plan.problems) report.lines.push_back("does not fit: " + problem);
  if (!plan.ok()) {
    report.summary = "The folder's songs do not all fit on the watch; nothing was written.";
    return Finish(report);
  }
  if (plan.add.empty()) {
    report.ok = true;
    report.summary = "The watch already holds the songs of " + folder.string() + ".";
    return Finish(report);
  }
  std::string question = "The watch keeps its " + Songs(static_cast<size_t>(song_count_)) + " and gets these " +
                         std::to_string(plan.add.size()) + " of " + folder.string() + ":\n";
  for (const size_t f : plan.add) question += "  " + candidates[f].name + "\n";
  question += std::to_string(plan.free_after / 1024) + " KB stay free.";
  // The update writes everything pending, not only what the folder adds.
  if (library_.IsCurrentSongList(songs_) == 0) question += " The songs marked with \"*\" are written too.";
  question += " Do you want to write them to the watch now?";
  if (platform::ShowMessageBox(question, kQuestionCaption, platform::MessageIcon::Question,
                               platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes) {
    if (connected()) StartTimer();
    report.lines.clear();
    return report;
  }
  size_t added = 0;
  for (const size_t f : plan.add) {
    SetLink(1);
    const int32_t r = library_.AddSongData(interface_, songs_, &candidates[f].record);
    SetLink(0);
    if (r == 0) break;
    ++added;
  }
  FillSongList();
  if (added != plan.add.size()) {
    report.summary = candidates[plan.add[added]].name + " could not be added; " + Songs(added) +
                     " of the folder wait with \"*\" for the next update.";
    ShowMemory();
    return Finish(report);
  }
  // The update's own dialog shows the download's progress and its failures.
  UpdateWatch();
  if (!connected()) return report;
  report.ok = library_.IsCurrentSongList(songs_) != 0;
  report.summary = "Added " + Songs(added) + " of " + folder.string() + "; the watch holds " +
                   Songs(static_cast<size_t>(song_count_)) + ", " + free_text_ + "free.";
  return Finish(report);
}

}  // namespace songmanager
