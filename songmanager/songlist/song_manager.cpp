#include "songmanager/songlist/song_manager.hpp"

#include <algorithm>
#include <cstring>

#include "dock/interface/records.hpp"
#include "platform/device_notification.hpp"
#include "platform/message_box.hpp"
#include "platform/utf8_path.hpp"
#include "platform/wait_cursor.hpp"
#include "songmanager/analysis/tag_block.hpp"
#include "songmanager/folders/playlist.hpp"

namespace songmanager {
namespace {

uint32_t ButtonBit(ControlId id) {
  if (id < kDeleteButton || id > kToMmcButton) return 0;
  return 1u << (id - kDeleteButton);
}

}  // namespace

SongManager::SongManager(CardLibrary& library, SongManagerView& view, SettingsFile settings, FolderSource* folders,
                         SongFileSource* files)
    : library_(library),
      view_(view),
      settings_(std::move(settings)),
      window_(std::make_unique<platform::MessageWindow>([this](const platform::Message& m) { HandleMessage(m); })),
      analyser_(files),
      tree_(folders),
      link_(library),
      list_(library, view),
      info_(analyser_, view),
      extras_(library, link_, list_, view, *this) {}

SongManager::~SongManager() {
  if (arrival_notification_ != 0) platform::UnregisterDeviceNotification(arrival_notification_);
}

void SongManager::HandleMessage(const platform::Message& message) {
  if (message.message == WM_DOCK_STATUS) OnStatusMessage(message.wparam, message.lparam);
  if (message.message == platform::WM_TIMER) OnInactivityTimer();
  // A dock that leaves is told by the library's status message; only arrivals count here.
  if (message.message == platform::WM_DEVICECHANGE && message.wparam == platform::DBT_DEVICEARRIVAL)
    OnDeviceArrival();
}

uint8_t SongManager::connection_flags() const {
  return static_cast<uint8_t>((link_.opened() ? kDockOpened : 0) | (link_.found() ? kDockOpenedToo : 0) |
                              (link_.connected() ? kConnected : 0) | (list_.move_buttons_on() ? kMoveButtonsOn : 0));
}

WatchState SongManager::watch_state() const {
  if (!link_.opened() || !link_.has_record()) return WatchState::kNoDock;
  if (!connected()) return WatchState::kNoWatch;
  return timer_running_ ? WatchState::kCardConnected : WatchState::kResting;
}

std::string SongManager::status_text() const {
  if (!notice_.empty()) return notice_;
  const std::string songs = Songs(static_cast<size_t>(list_.count())) + ", " + list_.free_text() + "free.";
  switch (watch_state()) {
    case WatchState::kNoDock: return dock_refusal_.empty() ? std::string(kNoDockStatus) : dock_refusal_;
    case WatchState::kNoWatch: return dock_refusal_.empty() ? std::string(kNoWatchStatus) : dock_refusal_;
    case WatchState::kCardConnected: return kConnectedStatus + songs;
    case WatchState::kResting: return kRestingStatus + songs;
  }
  return {};
}

void SongManager::Notice(std::string text) {
  if (text == notice_) return;
  notice_ = std::move(text);
  Notify(kStatusChanged);
}

bool SongManager::usable(ControlId button) const {
  if (!enabled(button)) return false;
  const int s = list_.first_selected();
  switch (button) {
    case kListUpButton: return OneWatchSongSelected() && s > 0;
    case kListDownButton: return OneWatchSongSelected() && s < list_.count() - 1;
    case kDeleteButton: return list_.watch_song() && !list_.selected().empty();
    case kSelectButton: return OneWatchSongSelected() || analyser_.pc_file();
    default: return true;
  }
}

// ---- start-up and shutdown ----

void SongManager::Initialise(const std::vector<Drive>& drives,
                             const std::vector<std::filesystem::path>& character_folders) {
  file_types_ = settings_.ReadFileTypes();
  file_type_ = 0;
  tree_.set_filter(file_types_[0].filter);
  drives_ = drives;
  tree_.FillDriveTree(drives_);
  list_.AllocateBuffer();
  if (arrival_notification_ == 0)
    arrival_notification_ = platform::RegisterDeviceNotification(main_window(), dock::GUID_DOCK_INTERFACE);
  character_folders_ = character_folders;
  FillCharacterList();
  info_.Reset();
}

LoadedSettings SongManager::OnFirstShow() {
  const LoadedSettings loaded = settings_.LoadSettings();
  analyser_.set_genre_offset(loaded.genre_offset);
  link_.set_opened(true);
  FindDock();
  return loaded;
}

void SongManager::Shutdown(const WindowGeometry& window) {
  StopTimer();
  settings_.SaveSettings(analyser_.genre_offset(), window);
  list_.FreeBuffer();
  link_.Close();
  tree_.FreeTreeItems();
}

// ---- the dock ----

void SongManager::FindDock() {
  const DockLink::Search found =
      link_.Find(main_window(), [this](const std::vector<std::string>& lines) { return view_.ChooseDock(lines); });
  // Also after an open: the library's open of a dock another program holds fails, and the dock
  // then only seems found.
  if (found != DockLink::Search::kBusy) dock_refusal_ = dock_refusal_source_ ? dock_refusal_source_() : std::string();
  if (found == DockLink::Search::kNoDock) Notify(kButtonsChanged);
  if (found != DockLink::Search::kBusy) Notify(kStatusChanged);
}

void SongManager::OnDeviceArrival() {
  // The bus tells an unplugged dock's return at once, the transport its loss only after its
  // reads have failed for a while: an arrival while a dock is open waits for that loss.
  if (!link_.opened())
    FindDock();
  else
    link_.set_arrival_waiting(true);
}

bool SongManager::arrivals_told() const { return platform::DeviceChangesTold(dock::GUID_DOCK_INTERFACE); }

void SongManager::OnArrivalPoll() {
  if (!arrivals_told() && !link_.opened()) FindDock();
}

void SongManager::OnStatusMessage(uint32_t wparam, uint32_t /*lparam*/) {
  switch (wparam) {
    case kSlotDockGone: DockLostReset(); break;
    case kSlotWatchAttached:
      if (link_.link_flag()) return;
      {
        const auto held = link_.Hold();
        Connect();
      }
      break;
    case kSlotWatchRemoved:
      if (link_.link_flag()) return;
      WatchLostReset();
      break;
    default: break;
  }
}

void SongManager::Connect() {
  if (!link_.has_record()) {
    DockLostReset();
    return;
  }
  if (connected()) return;
  if (library_.ConnectInterface(link_.record()) == 0) {
    if (!link_.DockPresent()) DockLostReset();
    return;
  }
  if (library_.ReadSongList(link_.record(), list_.buffer()) == 0) {
    list_.Empty();
    return;
  }
  TakeBackHeldSongs();
  ShowLoadedList();
}

void SongManager::HoldPendingSongs() {
  // The rows marked "*" as last shown. A buffer still loaded knows which of them the update
  // managed to put in the directory; one that was reset had its directory left unwritten.
  std::vector<cardlib::SongRecord> pending;
  uint32_t listed = 0;
  const cardlib::SongRecord* pointers[kMaxSongs] = {};
  const bool still_listed = library_.GetSongList(list_.buffer(), pointers, kMaxSongs, &listed) != 0;
  const auto& rows = list_.rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].number.empty() || rows[i].number.back() != '*') continue;
    const cardlib::SongRecord* record = list_.record(static_cast<int>(i));
    if (record == nullptr) continue;
    if (still_listed && i < listed && library_.OnCardFlag(list_.buffer(), static_cast<uint32_t>(i)) != 0) continue;
    pending.push_back(*record);
  }
  if (pending.empty()) return;
  if (held_) TellNeverWritten(held_->records);
  held_ = HeldSongs{library_.RecordCardId(list_.buffer()), library_.RecordGenerationId(list_.buffer()),
                    std::move(pending)};
}

void SongManager::TakeBackHeldSongs() {
  if (!held_) return;
  HeldSongs held = std::move(*held_);
  held_.reset();
  if (library_.RecordCardId(list_.buffer()) != held.cid ||
      library_.RecordGenerationId(list_.buffer()) != held.generation) {
    TellNeverWritten(held.records);
    return;
  }
  std::vector<cardlib::SongRecord> refused;
  for (const cardlib::SongRecord& record : held.records) {
    const auto scope = link_.Hold();
    if (library_.AddSongData(link_.record(), list_.buffer(), &record) == 0) refused.push_back(record);
  }
  if (!refused.empty()) TellNeverWritten(refused);
}

void SongManager::TellFailedUpdate(const std::vector<std::string>& pending) {
  if (pending.empty()) return;
  std::vector<std::string> waiting;
  if (held_)
    for (const cardlib::SongRecord& r : held_->records) waiting.push_back(FileNamePart(r.source_path, sizeof r.source_path));
  std::string reached, not_yet;
  for (const std::string& name : pending) {
    const auto it = std::find(waiting.begin(), waiting.end(), name);
    std::string& list = it == waiting.end() ? reached : not_yet;
    if (it != waiting.end()) waiting.erase(it);
    list += (list.empty() ? "" : ", ") + name;
  }
  std::string text;
  if (!reached.empty()) text += kWrittenBeforeFailureText + reached + ".";
  if (!not_yet.empty()) text += (text.empty() ? "" : "\r\n") + std::string(kNotWrittenYetText) + not_yet + kWaitForWatchText;
  platform::ShowMessageBox(text, kConfirmCaption, platform::MessageIcon::Information, platform::MessageButtons::Ok);
}

void SongManager::TellNeverWritten(const std::vector<cardlib::SongRecord>& records) {
  std::string names;
  for (const cardlib::SongRecord& r : records)
    names += (names.empty() ? "" : ", ") + FileNamePart(r.source_path, sizeof r.source_path);
  platform::ShowMessageBox(kNeverWrittenText + names + "." + kNeverWrittenAdvice, kConfirmCaption,
                           platform::MessageIcon::Information, platform::MessageButtons::Ok);
}

bool SongManager::ShowLoadedList() {
  if (!list_.Fill()) {
    list_.Empty();
    return false;
  }
  link_.set_connected(true);
  if (ShowMemory() == 0) {
    list_.Empty();
    return false;
  }
  SetButtons({kDeleteButton, kRenewalButton, kInitButton, kToMmcButton}, true);
  StartTimer();
  SetIcon(kConnectedIcon);
  return true;
}

void SongManager::OnInactivityTimer() {
  StopTimer();
  library_.DisconnectInterface(link_.record());
  SetIcon(kNormalIcon);
}

void SongManager::StartTimer() {
  timer_running_ = platform::SetTimer(main_window(), kInactivityTimer, kInactivityMs);
}

void SongManager::StopTimer() {
  if (timer_running_) platform::KillTimer(main_window(), kInactivityTimer);
  timer_running_ = false;
}

void SongManager::SetIcon(int icon) {
  icon_ = icon;
  Notify(kIconChanged);
}

void SongManager::SetButtons(std::initializer_list<ControlId> buttons, bool on) {
  for (ControlId b : buttons) enabled_ = on ? enabled_ | ButtonBit(b) : enabled_ & ~ButtonBit(b);
  Notify(kButtonsChanged);
}

void SongManager::SetMoveButtons(bool on) {
  SetButtons({kListUpButton, kListDownButton}, on);
  list_.set_move_buttons_on(on);
}

bool SongManager::enabled(ControlId button) const {
  const uint32_t bit = ButtonBit(button);
  return bit == 0 || (enabled_ & bit) != 0;
}

void SongManager::DockLostReset() {
  link_.Lost();
  list_.set_move_buttons_on(false);
  CommonReset();
  // A dock that came back before the loss of the open one was told is searched for now.
  if (link_.arrival_waiting()) FindDock();
}

void SongManager::WatchLostReset() {
  link_.set_connected(false);
  CommonReset();
}

void SongManager::ClearWatchSong() {
  if (!list_.watch_song()) return;
  list_.set_watch_song(false);
  Notify(kFramesChanged);
}

void SongManager::CommonReset() {
  HoldPendingSongs();
  Notice({});
  StopTimer();
  ClearWatchSong();
  SetButtons({kDeleteButton, kRenewalButton, kInitButton, kListUpButton, kListDownButton, kToMmcButton}, false);
  list_.set_move_buttons_on(false);
  list_.Empty();
  info_.Reset();
  list_.ResetMemory();
}

// After a failed delete or update: the dock is gone, or only the watch.
void SongManager::ResetAfterFailure() {
  if (!link_.DockPresent())
    DockLostReset();
  else
    WatchLostReset();
}

void SongManager::ForgetShownSong() {
  info_.set_shown(InformationPanel::Shown::kNone);
  list_.set_watch_song(false);
  info_.Reset();
  Notify(kFramesChanged);
}

// ---- the song list ----

int32_t SongManager::AddPendingSong() {
  const int32_t r = [&] {
    const auto held = link_.Hold();
    return library_.AddSongData(link_.record(), list_.buffer(), &analyser_.pending_record());
  }();
  if (r != 0) return r;
  if (!link_.DockPresent()) {
    DockLostReset();
    return 0;
  }
  // Refused, but the watch is there: the list is refreshed as after a success.
  if (link_.WatchPresent()) return 1;
  WatchLostReset();
  return static_cast<int32_t>(link_.DockPresentValue());
}

bool SongManager::OfferCopy() {
  if (analyser_.status() == kAccepted) return true;
  const std::string source(analyser_.pending_record().source_path);
  const std::string name = platform::PathFromUtf8(source).filename().string();
  const std::string reason = analyser_.NotDownloadableReason();
  if (!analyser_.transcodable() || !copy_maker_) {
    platform::ShowMessageBox(name + kNotSentText + reason + ".", kCopyCaption, platform::MessageIcon::Warning);
    return false;
  }
  if (!settings_.TranscodeAlways()) {
    const auto answer = platform::ShowMessageBox(name + ": " + reason + "." + kCopyQuestion, kCopyCaption,
                                                 platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    if (answer != platform::MessageAnswer::Yes) return false;
    if (platform::ShowMessageBox(kCopyAlwaysQuestion, kCopyCaption, platform::MessageIcon::Question,
                                 platform::MessageButtons::YesNo) == platform::MessageAnswer::Yes)
      settings_.SetTranscodeAlways();
  }
  const cardlib::CharacterSelection character = analyser_.pending_record().character;
  std::string error, copy;
  // The copy is made now, as its size decides the song's block on the card; it shows in the card
  // library's download dialog, whose Cancel stops it.
  const int32_t ran =
      library_.RunWorkDialog(main_window(), kCopyProgressText + name, [&](const CardLibrary::WorkProgress& progress) {
        copy = copy_maker_(source, error, progress);
        return !copy.empty();
      });
  if (ran == 2) {  // the owner cancelled it: nothing to tell
    analyser_.AnalyseSongFile(source);
    info_.ShowPending();
    return false;
  }
  if (copy.empty() || analyser_.AnalyseSongFile(copy) != 1 || !analyser_.downloadable()) {
    platform::ShowMessageBox(kCopyFailedText + (error.empty() ? std::string(kNotDownloadableText) : error), kCopyCaption,
                             platform::MessageIcon::Error);
    analyser_.AnalyseSongFile(source);
    info_.ShowPending();
    return false;
  }
  // The owner's own file stays the song's source; the card library finds the copy from it.
  cardlib::SongRecord& pending = analyser_.pending_record();
  std::fill(std::begin(pending.source_path), std::end(pending.source_path), '\0');
  std::copy_n(source.begin(), std::min(source.size(), cardlib::kPathSize - 1), pending.source_path);
  pending.character = character;
  info_.ShowPending();
  return true;
}

void SongManager::DropPlaylist(const std::string& path, int hit_row) {
  const Playlist list = ReadPlaylist(path);
  if (!list.error.empty()) {
    platform::ShowMessageBox(list.error, kCopyCaption, platform::MessageIcon::Error);
    return;
  }
  std::string missing;
  int row = hit_row;
  for (const PlaylistEntry& entry : list.entries) {
    if (!connected()) break;
    if (!entry.present) {
      missing += "\n" + entry.written;
      continue;
    }
    analyser_.pending_record().character.chosen = 0;
    if (analyser_.AnalyseSongFile(entry.path.string()) != 1 || !OfferCopy()) continue;
    const auto n = static_cast<uint32_t>(list_.rows().size());
    const bool was_full = list_.full();
    if (AddPendingSong() != 1 || !connected()) continue;
    // The playlist's files in its order, from the row it was dropped on.
    if (row >= 0 && row < static_cast<int>(n) && !was_full) {
      library_.MoveSongList(list_.buffer(), static_cast<uint32_t>(row), n);
      ++row;
    }
    list_.Fill();
  }
  if (connected()) ShowMemory();
  if (!missing.empty()) platform::ShowMessageBox(kPlaylistMissingText + missing, kCopyCaption, platform::MessageIcon::Warning);
  Notify(kSongListChanged | kMemoryChanged);
}

void SongManager::DownloadSong() {
  if (!connected()) {
    Notice(kNoWatchNotice);
    return;
  }
  if (!analyser_.pc_file()) {
    Notice(kNoFileNotice);
    return;
  }
  Notice({});
  if (analyser_.status() != kAccepted && !OfferCopy()) {
    // The box has said it; the status line keeps it in view.
    if (analyser_.status() != kAccepted)
      Notice(std::string(kCannotSendNotice) +
             (analyser_.status() == kBitrateOver ? kBitrateOverText : kHeaderErrorText) + " (" +
             analyser_.NotDownloadableReason() + ").");
    return;
  }
  if (AddPendingSong() == 1) {
    list_.AppendNewRow();
    ShowMemory();
  }
}

void SongManager::DropSongFile(int hit_row) {
  if (!connected()) return;
  if (!playlist_.empty()) {
    DropPlaylist(playlist_, hit_row);
    return;
  }
  // A file of another format, or damaged: a copy the watch can play, or the reason why not.
  if (analyser_.status() == kHeaderError && (!analyser_.pc_file() || !OfferCopy())) return;
  if (hit_row < 0 || hit_row >= static_cast<int>(list_.rows().size())) {
    DownloadSong();
  } else {
    const auto n = static_cast<uint32_t>(list_.rows().size());
    const bool was_full = list_.full();
    AddPendingSong();
    // After a reset the list stays empty: nothing is moved or shown again.
    if (connected()) {
      if (!was_full) library_.MoveSongList(list_.buffer(), static_cast<uint32_t>(hit_row), n);
      list_.Fill();
      ShowMemory();
    }
  }
  Notify(kSongListChanged | kMemoryChanged);
}

bool SongManager::DropOutsidePlaylist(const std::string& path, int hit_row) {
  if (!IsPlaylistItemName(platform::PathFromUtf8(path).filename().string())) return false;
  if (!connected()) {
    Notice(kNoWatchNotice);
    return true;
  }
  Notice({});
  DropPlaylist(path, hit_row);
  return true;
}

void SongManager::DeleteSongs() {
  if (!connected() || !list_.watch_song() || list_.selected().empty()) {
    if (connected()) Notice(kNoSongNotice);
    return;
  }
  Notice({});
  StopTimer();
  std::vector<uint32_t> indexes;
  for (int row : list_.selected())
    if (row >= 0 && indexes.size() < kMaxSongs) indexes.push_back(static_cast<uint32_t>(row));
  std::sort(indexes.begin(), indexes.end());
  const int32_t r = [&] {
    const auto held = link_.Hold();
    return library_.DeleteSongDataEx(link_.record(), list_.buffer(), static_cast<uint32_t>(indexes.size()),
                                     indexes.data());
  }();
  if (r == 0) {
    ResetAfterFailure();
    return;
  }
  list_.Fill();
  ShowMemory();
  ForgetShownSong();
  StartTimer();
}

void SongManager::SelectRow(int row) {
  list_.Select(row);
  OnSongSelectionChanged();
}

void SongManager::MoveSongUp() {
  const int s = list_.first_selected();
  if (!list_.watch_song() || s <= 0 || list_.count() == 0) return;
  library_.MoveSongList(list_.buffer(), static_cast<uint32_t>(s - 1), static_cast<uint32_t>(s));
  list_.Fill();
  SelectRow(s - 1);
}

void SongManager::MoveSongDown() {
  const int s = list_.first_selected();
  if (!list_.watch_song() || s < 0 || list_.count() == 0 || s >= list_.count() - 1) return;
  library_.MoveSongList(list_.buffer(), static_cast<uint32_t>(s + 1), static_cast<uint32_t>(s));
  list_.Fill();
  SelectRow(s + 1);
}

void SongManager::MoveSongTo(int target_row) {
  if (list_.selected().size() != 1) return;
  const int d = list_.selected().front();
  if (!connected()) {
    list_.Empty();
    ClearWatchSong();
    return;
  }
  const int count = static_cast<int>(list_.rows().size());
  int t = target_row;
  if (t < 0 || t >= count) t = count - 1;
  if (t == d || t < 0) return;
  library_.MoveSongList(list_.buffer(), static_cast<uint32_t>(t), static_cast<uint32_t>(d));
  list_.Fill();
  SelectRow(t);
}

void SongManager::UpdateWatch() {
  if (!connected()) return;
  if (library_.IsCurrentSongList(list_.buffer()) != 0) {
    StartTimer();
    Notice(kNothingPendingNotice);
    return;
  }
  Notice({});
  StopTimer();
  analyser_.set_pc_file(false);
  info_.ForgetCurrentFile();
  list_.set_watch_song(false);
  info_.set_shown(InformationPanel::Shown::kNone);
  Notify(kFramesChanged);
  info_.Reset();
  std::vector<std::string> pending;
  for (const SongRow& row : list_.rows())
    if (!row.number.empty() && row.number.back() == '*') pending.push_back(row.name);
  const int32_t r = [&] {
    const auto held = link_.Hold();
    return library_.UpdateSongList(link_.record(), list_.buffer(), 1);
  }();
  if (r == 0) {
    ResetAfterFailure();
    TellFailedUpdate(pending);
    return;
  }
  list_.Fill();
  ShowMemory();
  StartTimer();
}

void SongManager::FormatMemory() {
  if (!connected()) return;
  StopTimer();
  const size_t n = list_.selected().size();
  const int32_t r = [&] {
    const auto held = link_.Hold();
    return library_.FormatWatch(link_.record(), list_.buffer());
  }();
  if (r == 1) {
    if (library_.ReadSongList(link_.record(), list_.buffer()) == 0) {
      list_.Empty();
      return;
    }
    list_.Fill();
    ShowMemory();
    if (n != 0) {
      info_.set_shown(InformationPanel::Shown::kNone);
      info_.Reset();
    }
    StartTimer();
    return;
  }
  if (!link_.DockPresent()) {
    DockLostReset();
    return;
  }
  if (link_.WatchPresent())
    StartTimer();
  else
    WatchLostReset();
}

void SongManager::SelectCharacter(int line) {
  const bool pc_file = analyser_.pc_file();
  const bool watch_song = list_.watch_song();
  if ((!watch_song && !pc_file) || (watch_song && list_.selected().size() > 1)) {
    Notice(kNoCharacterTargetNotice);
    return;
  }
  if (line < 0 || static_cast<size_t>(line) >= characters_.size()) {
    Notice(kNoCharacterLineNotice);
    return;
  }
  Notice({});
  cardlib::CharacterSelection& target = pc_file ? analyser_.pending_record().character : watch_character_;
  if (line == 0) {
    target.chosen = 0;
  } else {
    const std::string path = characters_[static_cast<size_t>(line)].path.string();
    if (path.size() >= sizeof target.path) return;  // would not fit the selection with its NUL
    target.chosen = 1;
    std::memset(target.path, 0, sizeof target.path);
    std::memcpy(target.path, path.data(), path.size());
  }
  info_.ShowCharacter(target);
  if (watch_song && !pc_file) {
    info_.SetWatchSongCharacter(target);
    library_.SetAnimationData(list_.buffer(), static_cast<uint32_t>(list_.selected_index()), &target);
  }
}

void SongManager::ExitApplication() {
  if (connected() && library_.IsCurrentSongList(list_.buffer()) == 0) {
    const auto answer = platform::ShowMessageBox(kExitQuestion, kConfirmCaption, platform::MessageIcon::Question,
                                                 platform::MessageButtons::YesNoCancel);
    if (answer == platform::MessageAnswer::Cancel) return;
    // No closes without writing anything: not the songs, nor the order or characters changed.
    if (answer == platform::MessageAnswer::Yes) UpdateWatch();
  }
  if (held_) {
    TellNeverWritten(held_->records);
    held_.reset();
  }
  view_.CloseMainWindow();
}

// ---- selection ----

void SongManager::OnSongSelectionChanged() {
  Notice({});
  const auto& selected = list_.selected();
  if (selected.empty()) {
    list_.set_watch_song(false);
    analyser_.set_pc_file(false);
    info_.Reset();
  } else if (selected.size() == 1) {
    if (!list_.move_buttons_on()) {
      analyser_.set_status(kAccepted);
      SetMoveButtons(true);
    }
    const int row = selected.front();
    info_.ForgetCurrentFile();
    list_.set_watch_song(true);
    analyser_.set_pc_file(false);
    list_.set_selected_index(row);
    if (const cardlib::SongRecord* record = list_.record(row)) info_.ShowWatchSong(*record);
  } else if (list_.move_buttons_on()) {
    SetMoveButtons(false);
    info_.Reset();
  }
  Notify(kFramesChanged);
}

// ---- the folder tree and the character list ----

void SongManager::OnTreeSelectionChanged(TreeItemId id) {
  Notice({});
  const TreeItem* item = tree_.item(id);
  // Only file items are songs: a folder whose name holds ".mp3" stays a folder.
  playlist_.clear();
  if (item != nullptr && item->record.kind == kFileItem && IsAudioName(item->text)) {
    analyser_.set_pc_file(true);
    list_.set_watch_song(false);
    if (item->text != info_.current_file()) {
      analyser_.pending_record().character.chosen = 0;
      info_.set_current_file(item->text);
      info_.set_shown(InformationPanel::Shown::kPending);
      const std::string path = item->record.path;
      {
        platform::WaitCursor busy;
        analyser_.AnalyseSongFile(path);
      }
      if (!analyser_.pc_file()) {
        tree_.DeleteItem(id);
        info_.set_shown(InformationPanel::Shown::kNone);
        info_.ForgetCurrentFile();
        Notify(kTreeChanged);
      }
      info_.ShowPending();
    }
  } else {
    analyser_.set_pc_file(false);
    list_.set_watch_song(false);
    info_.set_shown(InformationPanel::Shown::kNone);
    info_.ForgetCurrentFile();
    info_.Reset();
    // A playlist is no song, but its files go to the watch when it is dropped on the list.
    if (item != nullptr && item->record.kind == kFileItem && IsPlaylistItemName(item->text)) playlist_ = item->record.path;
  }
  Notify(kFramesChanged);
}

void SongManager::OnTreeDoubleClick(TreeItemId id) {
  const TreeItem* item = tree_.item(id);
  if (item != nullptr && item->record.kind == kFileItem && IsAudioName(item->text)) {
    // The pending record must be this item's, whatever was selected before.
    if (item->text != info_.current_file()) OnTreeSelectionChanged(id);
    if (tree_.item(id) == nullptr) return;  // it could not be opened
    analyser_.set_pc_file(true);
    DownloadSong();
  } else {
    analyser_.set_pc_file(false);
  }
}

bool SongManager::OnTreeBeginDrag(TreeItemId id) {
  if (!connected()) return false;
  OnTreeSelectionChanged(id);
  const TreeItem* item = tree_.item(id);
  return item != nullptr && item->record.kind == kFileItem && (IsAudioName(item->text) || IsPlaylistItemName(item->text));
}

bool SongManager::OnFolderChanged(TreeItemId folder) {
  if (!tree_.RefreshFolder(folder)) return false;
  Notify(kTreeChanged);
  return true;
}

void SongManager::OnFileTypeChanged(size_t line) {
  if (line >= file_types_.size()) return;
  platform::WaitCursor busy;
  file_type_ = line;
  tree_.set_filter(file_types_[line].filter);
  tree_.FreeTreeItems();
  tree_.FillDriveTree(drives_);
  Notify(kTreeChanged);
}

int SongManager::character_line() const {
  const cardlib::CharacterSelection* character = nullptr;
  if (analyser_.pc_file())
    character = &analyser_.pending_record().character;
  else if (OneWatchSongSelected() && info_.shown() == InformationPanel::Shown::kWatchSong)
    character = &info_.watch_record().character;
  if (character == nullptr) return -1;
  if (character->chosen == 0) return 0;
  const std::string path(character->path, strnlen(character->path, sizeof character->path));
  for (size_t i = 1; i < characters_.size(); ++i)
    if (characters_[i].path.string() == path) return static_cast<int>(i);
  // The same file under another name (a link, another spelling of the folder).
  std::error_code ec;
  for (size_t i = characters_.size(); i-- > 1;)
    if (std::filesystem::equivalent(characters_[i].path, path, ec)) return static_cast<int>(i);
  return -1;
}

void SongManager::FillCharacterList() {
  characters_ = character_folders_.empty() ? songmanager::FillCharacterList()
                                           : songmanager::FillCharacterList(character_folders_);
  Notify(kCharactersChanged);
}

}  // namespace songmanager
