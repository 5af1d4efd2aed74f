// The extra commands of the main window's popup menus: songs saved back to the PC, songs
// verified against their files, the record file rebuilt from the card, a folder synced onto the
// watch. They reach the card the way the command line does: the library's exports for the song
// table and the raw reads, cardlib/beyond for what is done with the bytes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "cardlib/beyond/raw_reads_card_port.hpp"
#include "cardlib/beyond/song_pull.hpp"
#include "cardlib/beyond/song_verify.hpp"
#include "cardlib/beyond/sync_plan.hpp"
#include "platform/bounded_file.hpp"
#include "platform/latin1_text.hpp"
#include "platform/message_box.hpp"
#include "platform/replace_file.hpp"
#include "platform/song_cache.hpp"
#include "songmanager/songlist/watch_extras.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/folders/folder_tree.hpp"
#include "songmanager/songlist/manager_texts.hpp"

namespace songmanager {
namespace {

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

std::string Lines(const ExtraReport& report) {
  std::string text;
  for (const auto& line : report.lines) text += line + "\n";
  if (!text.empty()) text += "\n";
  return text + report.summary;
}

}  // namespace

// Raw reads need the card connected; the inactivity timer may have let it go.
bool WatchExtras::ConnectCard() {
  if (!link_.has_record()) return false;
  const auto held = link_.Hold();
  return library_.ConnectInterface(link_.record()) != 0;
}

ExtraReport WatchExtras::Finish(ExtraReport report) {
  view_.ProgressFinished();
  platform::ShowMessageBox(Lines(report), report.ok ? kResultCaption : kErrorCaption,
                           report.ok ? platform::MessageIcon::Information : platform::MessageIcon::Error);
  if (link_.connected()) steps_.StartTimer();
  return report;
}

bool WatchExtras::CanReadSelectedSongs() const {
  if (!link_.connected()) return false;
  const auto& selected = list_.selected();
  return std::any_of(selected.begin(), selected.end(),
                     [&](int row) { return row < list_.count() && list_.on_card(row); });
}

ExtraReport WatchExtras::SaveSongsToPc(const std::filesystem::path& folder) {
  ExtraReport report;
  if (!link_.connected()) return report;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    report.summary = folder.string() + kNotAFolderText;
    return Finish(report);
  }
  steps_.StopTimer();
  const std::vector<int> rows = list_.selected();
  if (!ConnectCard()) {
    report.summary = kSaveUnreachableText;
    return Finish(report);
  }
  LibraryCardPort card(library_, link_.record());
  size_t saved = 0, asked = 0;
  for (const int row : rows) {
    if (list_.record(row) == nullptr) continue;
    const auto k = static_cast<uint32_t>(row);
    ++asked;
    const cardlib::SongRecord record = *list_.record(row);
    if (!list_.on_card(row)) {
      report.lines.push_back(SongName(k, record) + " waits for the next update and is not on the watch yet.");
      continue;
    }
    const std::string name = cardlib::PulledFileName(record, k + 1);
    const std::filesystem::path path = folder / (record.source_path[0] != '\0' ? name : platform::Utf8FromLatin1(name));
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (there && platform::ShowMessageBox(path.string() + kReplaceQuestion, kConfirmCaption, platform::MessageIcon::Question,
                                          platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes) {
      report.lines.push_back(path.string() + " was kept; " + SongName(k, record) + " not saved.");
      continue;
    }
    const std::string label = "Saving " + SongName(k, record);
    bool stopped = false;
    const auto bytes = [&] {
      const auto held = link_.Hold();
      return cardlib::PullSong(card, list_.start(row), record, [&](uint64_t done, uint64_t total) {
        stopped = !view_.Progress(label, done, total);
        return !stopped;
      });
    }();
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

ExtraReport WatchExtras::VerifySongsOnWatch() {
  ExtraReport report;
  if (!link_.connected()) return report;
  steps_.StopTimer();
  std::vector<uint32_t> indexes;
  if (!list_.selected().empty()) {
    for (const int row : list_.selected())
      if (row >= 0 && row < list_.count()) indexes.push_back(static_cast<uint32_t>(row));
  } else {
    for (int k = 0; k < list_.count(); ++k) indexes.push_back(static_cast<uint32_t>(k));
  }
  if (!ConnectCard()) {
    report.summary = kVerifyUnreachableText;
    return Finish(report);
  }
  LibraryCardPort card(library_, link_.record());
  size_t compared = 0, same = 0, not_compared = 0;
  // The reads back, song by song and then the directory, all under one link.
  std::optional<DockLink::Scope> held(std::in_place, link_);
  for (const uint32_t k : indexes) {
    const int row = static_cast<int>(k);
    const cardlib::SongRecord record = *list_.record(row);
    const std::string name = SongName(k, record);
    if (!list_.on_card(row)) {
      report.lines.push_back(name + " waits for the next update; not compared.");
      continue;
    }
    const std::string path(record.source_path, strnlen(record.source_path, sizeof record.source_path));
    if (path.empty()) {
      report.lines.push_back(name + ": no source file to compare with.");
      continue;
    }
    // A transcoded song is compared with its copy in the cache, found from the owner's file.
    const std::string bytes_path = platform::SongBytesPath(path, record.file_size, record.bit_rate).string();
    const platform::FileBytes file =
        platform::ReadBoundedFile(bytes_path, {"song file", uint64_t{1} << 32, platform::kRegularFile});
    if (!file.error.empty()) {
      report.lines.push_back(name + " not compared: " + file.error);
      ++not_compared;
      continue;
    }
    // A file edited since it was added says nothing about what the card got.
    if (file.bytes.size() != record.file_size) {
      report.lines.push_back(name + " not compared: " + path +
                             " has changed since it was added (or, for a song copied from it, its copy is no "
                             "longer in the cache).");
      ++not_compared;
      continue;
    }
    if (!view_.Progress("Verifying " + name, compared, indexes.size())) {
      report.lines.push_back(kStoppedText);
      break;
    }
    const cardlib::SongVerification v = cardlib::VerifySong(card, list_.start(row), record, file.bytes);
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
        ++not_compared;
        break;
    }
  }
  // The directory lists exactly the songs on the card, with the record file's generation ID.
  std::vector<cardlib::ListedSong> listed;
  for (int k = 0; k < list_.count(); ++k) {
    if (!list_.on_card(k)) continue;
    listed.push_back({*list_.record(k), list_.start(k)});
  }
  const cardlib::DirectoryVerification d =
      cardlib::VerifyDirectory(card, library_.RecordGenerationId(list_.buffer()), listed);
  held.reset();
  if (!d.readable) report.lines.push_back(kDirectoryUnreadableText);
  if (d.readable && !d.header_same) report.lines.push_back(kHeaderDiffersText);
  for (const uint32_t k : d.entries_differ)
    report.lines.push_back("The watch's index entry of song " + std::to_string(k + 1) + " differs from the list.");
  // A song that could not be compared leaves the card unproven: the verify is no success.
  report.ok = same == compared && not_compared == 0 && d.same();
  report.summary = "Verified " + std::to_string(same) + " of " + std::to_string(indexes.size()) + " songs" +
                   (d.same() ? " and the directory" : "; the directory differs") +
                   (not_compared > 0 ? "; " + std::to_string(not_compared) + " could not be compared." : ".");
  return Finish(report);
}

ExtraReport WatchExtras::RebuildRecordFromWatch() {
  ExtraReport report;
  if (!CanRebuildRecord()) return report;
  steps_.StopTimer();
  const int32_t r = [&] {
    const auto held = link_.Hold();
    return library_.AdoptCard(link_.record(), list_.buffer());
  }();
  if (r == 0) {
    // The library has said why; what is shown stays as it was.
    if (link_.connected()) steps_.StartTimer();
    return report;
  }
  report.ok = true;
  if (r == 2) {
    report.summary = kRecordAlreadyText;
    return Finish(report);
  }
  steps_.ForgetShownSong();
  if (!steps_.ShowLoadedList()) {
    report.ok = false;
    report.summary = kRebuiltUnshownText;
    return Finish(report);
  }
  report.summary = "The PC's record was rebuilt from the watch: " + Songs(static_cast<size_t>(list_.count())) + ", " +
                   list_.free_text() + "free.";
  return Finish(report);
}

ExtraReport WatchExtras::MakeWatchHoldFolder(const std::filesystem::path& folder) {
  ExtraReport report;
  if (!link_.connected()) return report;
  // The folder tree's own rules: no hidden entries, only ".mp3" and ".MP3" names.
  const auto listed = FolderSongFiles(folder.string());
  if (!listed) {
    report.summary = folder.string() + " cannot be listed.";
    return Finish(report);
  }
  const std::vector<std::filesystem::path> files(listed->begin(), listed->end());
  steps_.StopTimer();
  std::vector<cardlib::SyncCandidate> candidates;
  {
    CollectScope collect;
    SongAnalyser analyser;
    for (const auto& path : files) {
      collect.boxes->texts.clear();
      if (analyser.AnalyseSongFile(path.string()) != 1 || !analyser.downloadable()) {
        const std::string why = collect.boxes->texts.empty() ? std::string(kNotDownloadableText)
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
  for (int k = 0; k < list_.count(); ++k) card.push_back({*list_.record(k), list_.start(k)});
  uint32_t total_kb = 0, free_kb = 0;
  library_.GetCapacity(list_.buffer(), &total_kb, &free_kb);
  const cardlib::SyncPlan plan = cardlib::PlanSync(card, candidates, total_kb * 1024, false);
  for (const size_t f : plan.add) report.lines.push_back("add " + candidates[f].name);
  for (const auto& problem : plan.problems) report.lines.push_back("does not fit: " + problem);
  if (!plan.ok()) {
    report.summary = kFolderTooFullText;
    return Finish(report);
  }
  if (plan.add.empty()) {
    report.ok = true;
    report.summary = "The watch already holds the songs of " + folder.string() + ".";
    return Finish(report);
  }
  std::string question = "The watch keeps its " + Songs(static_cast<size_t>(list_.count())) + " and gets these " +
                         std::to_string(plan.add.size()) + " of " + folder.string() + ":\n";
  for (const size_t f : plan.add) question += "  " + candidates[f].name + "\n";
  question += std::to_string(plan.free_after / 1024) + " KB stay free.";
  // The update writes everything pending, not only what the folder adds.
  if (library_.IsCurrentSongList(list_.buffer()) == 0) question += kPendingWrittenToo;
  question += kWriteNowQuestion;
  if (platform::ShowMessageBox(question, kConfirmCaption, platform::MessageIcon::Question,
                               platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes) {
    if (link_.connected()) steps_.StartTimer();
    report.lines.clear();
    return report;
  }
  size_t added = 0;
  for (const size_t f : plan.add) {
    const auto held = link_.Hold();
    if (library_.AddSongData(link_.record(), list_.buffer(), &candidates[f].record) == 0) break;
    ++added;
  }
  list_.Fill();
  if (added != plan.add.size()) {
    report.summary = candidates[plan.add[added]].name + " could not be added; " + Songs(added) +
                     " of the folder wait with \"*\" for the next update.";
    list_.ShowMemory(link_.connected());
    return Finish(report);
  }
  // The update's own dialog shows the download's progress and its failures.
  steps_.UpdateWatch();
  if (!link_.connected()) return report;
  report.ok = library_.IsCurrentSongList(list_.buffer()) != 0;
  report.summary = "Added " + Songs(added) + " of " + folder.string() + "; the watch holds " +
                   Songs(static_cast<size_t>(list_.count())) + ", " + list_.free_text() + "free.";
  return Finish(report);
}

}  // namespace songmanager
