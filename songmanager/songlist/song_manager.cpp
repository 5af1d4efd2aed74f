#include "songmanager/songlist/song_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dock/interface/records.hpp"
#include "platform/device_notification.hpp"
#include "platform/message_box.hpp"
#include "platform/wait_cursor.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {
namespace {

uint32_t ButtonBit(ControlId id) {
  if (id < kDeleteButton || id > kToMmcButton) return 0;
  return 1u << (id - kDeleteButton);
}

std::string FileNamePart(const char* path, size_t size) {
  const char* end = std::find(path, path + size, '\0');
  const char* name = path;
  for (const char* p = path; p != end; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return std::string(name, end);
}

}  // namespace

std::string FormatSongDate(uint32_t file_time) {
  const std::time_t t = static_cast<std::time_t>(file_time);
  // The window thread is the only caller: the shared result of localtime is not raced.
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return {};
  char text[32];
  return std::strftime(text, sizeof text, "%Y/%m/%d", local) > 0 ? text : "";
}

SongManager::SongManager(CardLibrary& library, SongManagerView& view, SettingsFile settings, FolderSource* folders,
                         SongFileSource* files)
    : library_(library),
      view_(view),
      settings_(std::move(settings)),
      window_(std::make_unique<platform::MessageWindow>([this](const platform::Message& m) { HandleMessage(m); })),
      analyser_(files),
      tree_(folders),
      info_rows_(EmptyRows(InfoMode::kTag)) {}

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

// ---- start-up and shutdown ----

void SongManager::Initialise(const std::vector<Drive>& drives,
                             const std::vector<std::filesystem::path>& character_folders) {
  file_types_ = settings_.ReadFileTypes();
  file_type_ = 0;
  tree_.set_filter(file_types_[0].filter);
  drives_ = drives;
  tree_.FillDriveTree(drives_);
  songs_ = library_.AllocSongBuffer();
  if (arrival_notification_ == 0)
    arrival_notification_ = platform::RegisterDeviceNotification(main_window(), dock::GUID_DOCK_INTERFACE);
  character_folders_ = character_folders;
  FillCharacterList();
  ResetInfoRows();
}

LoadedSettings SongManager::OnFirstShow() {
  const LoadedSettings loaded = settings_.LoadSettings();
  analyser_.set_genre_offset(loaded.genre_offset);
  flags_ = kDockOpened;
  FindDock();
  return loaded;
}

void SongManager::Shutdown(const WindowGeometry& window) {
  StopTimer();
  settings_.SaveSettings(analyser_.genre_offset(), window);
  library_.FreeSongBuffer(songs_);
  songs_ = nullptr;
  if (interface_ != nullptr) {
    library_.DisconnectInterface(interface_);
    library_.CloseInterface(interface_);
  }
  FreeInterfaceTable();
  tree_.FreeTreeItems();
}

// ---- the dock ----

void SongManager::FreeInterfaceTable() {
  interface_table_.clear();
  interface_table_.shrink_to_fit();
  interface_ = nullptr;
}

void SongManager::FindDock() {
  // The watch choice runs a modal loop: an arrival meanwhile must not search again inside it.
  if (searching_) return;
  searching_ = true;
  arrival_waiting_ = false;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{searching_};
  FreeInterfaceTable();
  uint32_t size = 0, count = 0;
  library_.EnumInterfaces(nullptr, 0, &size, &count);
  int32_t filled = 0;
  if (size != 0) {
    interface_table_.assign(size, 0);
    filled = library_.EnumInterfaces(reinterpret_cast<InterfaceRecord*>(interface_table_.data()), size, &size, &count);
  }
  const uint32_t record_size = library_.InterfaceRecordSize();
  // A table the library found too small comes back with no records in it.
  if (filled == 0 || count == 0 || record_size == 0 || uint64_t{count} * record_size > interface_table_.size()) {
    FreeInterfaceTable();
    flags_ &= static_cast<uint8_t>(~kDockOpened);
    Notify(kButtonsChanged);
    return;
  }
  uint32_t chosen = 0;
  if (count > 1) {
    std::vector<std::string> lines;
    for (uint32_t i = 1; i <= count; ++i) lines.push_back(std::string(kProductName) + " " + std::to_string(i));
    const int line = view_.ChooseDock(lines);
    if (line > 0 && static_cast<uint32_t>(line) < count) chosen = static_cast<uint32_t>(line);
  }
  interface_ = reinterpret_cast<InterfaceRecord*>(interface_table_.data() + size_t{chosen} * record_size);
  library_.OpenInterface(interface_);
  flags_ |= kDockOpened | kDockOpenedToo;
  library_.NotifyEvent(interface_, main_window());
}

void SongManager::OnDeviceArrival() {
  // The bus tells an unplugged dock's return at once, the transport its loss only after its
  // reads have failed for a while: an arrival while a dock is open waits for that loss.
  if ((flags_ & kDockOpened) == 0)
    FindDock();
  else
    arrival_waiting_ = true;
}

bool SongManager::arrivals_told() const { return platform::DeviceChangesTold(dock::GUID_DOCK_INTERFACE); }

void SongManager::OnArrivalPoll() {
  if (!arrivals_told() && (flags_ & kDockOpened) == 0) FindDock();
}

void SongManager::SetLink(uint32_t value) {
  link_flag_ = value != 0;
  if (interface_ != nullptr) library_.SetLinkFlag(interface_, value);
}

void SongManager::OnStatusMessage(uint32_t wparam, uint32_t /*lparam*/) {
  switch (wparam) {
    case kSlotDockGone: DockLostReset(); break;
    case kSlotWatchAttached:
      if (link_flag_) return;
      SetLink(1);
      Connect();
      SetLink(0);
      break;
    case kSlotWatchRemoved:
      if (link_flag_) return;
      WatchLostReset();
      break;
    default: break;
  }
}

void SongManager::Connect() {
  if (interface_ == nullptr) {
    DockLostReset();
    return;
  }
  if (connected()) return;
  if (library_.ConnectInterface(interface_) == 0) {
    if (library_.DockPresent(interface_) == 0) DockLostReset();
    return;
  }
  if (library_.ReadSongList(interface_, songs_) == 0) {
    EmptySongList();
    return;
  }
  ShowLoadedList();
}

// The song table the library has just loaded, shown as the connected watch's.
bool SongManager::ShowLoadedList() {
  if (!FillSongList()) {
    EmptySongList();
    return false;
  }
  flags_ |= kConnected;
  if (ShowMemory() == 0) {
    EmptySongList();
    return false;
  }
  SetButtons({kDeleteButton, kRenewalButton, kInitButton, kToMmcButton}, true);
  StartTimer();
  SetIcon(kConnectedIcon);
  return true;
}

void SongManager::OnInactivityTimer() {
  StopTimer();
  library_.DisconnectInterface(interface_);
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

bool SongManager::enabled(ControlId button) const {
  const uint32_t bit = ButtonBit(button);
  return bit == 0 || (enabled_ & bit) != 0;
}

void SongManager::DockLostReset() {
  flags_ = 0;
  CommonReset();
  // A dock that came back before the loss of the open one was told is searched for now.
  if (arrival_waiting_) FindDock();
}

void SongManager::WatchLostReset() {
  flags_ &= static_cast<uint8_t>(~kConnected);
  CommonReset();
}

void SongManager::CommonReset() {
  StopTimer();
  if (watch_song_) {
    watch_song_ = false;
    Notify(kFramesChanged);
  }
  SetButtons({kDeleteButton, kRenewalButton, kInitButton, kListUpButton, kListDownButton, kToMmcButton}, false);
  flags_ &= static_cast<uint8_t>(~kMoveButtonsOn);
  EmptySongList();
  ResetInfoRows();
  free_text_ = total_text_ = kNoMemoryText;
  Notify(kMemoryChanged);
}

// After a failed delete or update: the dock is gone, or only the watch.
void SongManager::ResetAfterFailure() {
  if (library_.DockPresent(interface_) == 0)
    DockLostReset();
  else
    WatchLostReset();
}

// ---- the song list ----

void SongManager::EmptySongList() {
  rows_.clear();
  selected_.clear();
  Notify(kSongListChanged | kSelectionChanged);
}

void SongManager::FillRowColumns(size_t index) {
  const cardlib::SongRecord& r = *pointers_[index];
  SongRow& row = rows_[index];
  row.name = FileNamePart(r.source_path, sizeof r.source_path);
  const uint32_t bytes = r.file_size >= r.audio_offset ? r.file_size - r.audio_offset : 0;
  row.size = std::to_string(bytes / 1024) + " KB";
  row.date = FormatSongDate(r.file_time);
}

bool SongManager::FillSongList() {
  uint32_t count = 0;
  if (library_.GetSongList(songs_, pointers_, kMaxSongs, &count) == 0 || count > kMaxSongs) {
    song_count_ = 0;
    return false;
  }
  EmptySongList();
  song_count_ = static_cast<int>(count);
  rows_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    rows_[i].number = std::to_string(i + 1) + (library_.OnCardFlag(songs_, i) == 1 ? "" : "*");
    FillRowColumns(i);
  }
  Notify(kSongListChanged);
  return true;
}

void SongManager::AppendNewSongRow() {
  uint32_t count = 0;
  if (library_.GetSongList(songs_, pointers_, kMaxSongs, &count) == 0 || count > kMaxSongs) return;
  if (static_cast<int>(count) == song_count_) return;
  song_count_ = static_cast<int>(count);
  if (count == 0) return;
  rows_.resize(count);
  rows_[count - 1].number = std::to_string(count) + "*";
  for (uint32_t i = 0; i < count; ++i) FillRowColumns(i);
  Notify(kSongListChanged);
}

int32_t SongManager::ShowMemory() {
  int32_t result = 0;
  uint32_t total = 0, free_kb = 0;
  if (connected()) result = library_.GetCapacity(songs_, &total, &free_kb);
  if (result != 0) {
    free_text_ = std::to_string(free_kb) + " KB ";
    total_text_ = std::to_string(total) + " KB ";
  } else {
    free_text_ = total_text_ = kNoMemoryText;
  }
  Notify(kMemoryChanged);
  return result;
}

int32_t SongManager::AddPendingSong() {
  SetLink(1);
  const int32_t r = library_.AddSongData(interface_, songs_, &analyser_.pending_record());
  SetLink(0);
  if (r != 0) return r;
  if (library_.DockPresent(interface_) == 0) {
    DockLostReset();
    return 0;
  }
  uint32_t status = 0;
  library_.ExGetWatchStatus(interface_, &status);
  if ((status & 1u) != 0) return 1;  // refused, but the watch is there: the list is refreshed
  WatchLostReset();
  return static_cast<int32_t>(library_.DockPresent(interface_));
}

void SongManager::DownloadSong() {
  if (!connected() || !analyser_.pc_file() || analyser_.status() != kAccepted) return;
  if (AddPendingSong() == 1) {
    AppendNewSongRow();
    ShowMemory();
  }
}

void SongManager::DropSongFile(int hit_row) {
  if (!connected() || analyser_.status() == kHeaderError) return;
  if (hit_row < 0 || hit_row >= static_cast<int>(rows_.size())) {
    DownloadSong();
  } else {
    const auto n = static_cast<uint32_t>(rows_.size());
    const int stored = song_count_;
    AddPendingSong();
    // After a reset the list stays empty: nothing is moved or shown again.
    if (connected()) {
      if (stored != static_cast<int>(kMaxSongs)) library_.MoveSongList(songs_, static_cast<uint32_t>(hit_row), n);
      FillSongList();
      ShowMemory();
    }
  }
  Notify(kSongListChanged | kMemoryChanged);
}

void SongManager::DeleteSongs() {
  if (!connected() || !watch_song_ || selected_.empty()) return;
  StopTimer();
  std::vector<uint32_t> indexes;
  for (int row : selected_)
    if (row >= 0 && indexes.size() < kMaxSongs) indexes.push_back(static_cast<uint32_t>(row));
  std::sort(indexes.begin(), indexes.end());
  SetLink(1);
  const int32_t r = library_.DeleteSongDataEx(interface_, songs_, static_cast<uint32_t>(indexes.size()), indexes.data());
  SetLink(0);
  if (r == 0) {
    ResetAfterFailure();
    return;
  }
  FillSongList();
  ShowMemory();
  shown_ = Shown::kNone;
  watch_song_ = false;
  ResetInfoRows();
  Notify(kFramesChanged);
  StartTimer();
}

void SongManager::SelectRow(int row) {
  selected_ = {row};
  Notify(kSelectionChanged);
  OnSongSelectionChanged();
}

void SongManager::MoveSongUp() {
  const int s = selected_.empty() ? -1 : selected_.front();
  if (!watch_song_ || s <= 0 || song_count_ == 0) return;
  library_.MoveSongList(songs_, static_cast<uint32_t>(s - 1), static_cast<uint32_t>(s));
  FillSongList();
  SelectRow(s - 1);
}

void SongManager::MoveSongDown() {
  const int s = selected_.empty() ? -1 : selected_.front();
  if (!watch_song_ || s < 0 || song_count_ == 0 || s >= song_count_ - 1) return;
  library_.MoveSongList(songs_, static_cast<uint32_t>(s + 1), static_cast<uint32_t>(s));
  FillSongList();
  SelectRow(s + 1);
}

void SongManager::MoveSongTo(int target_row) {
  if (selected_.size() != 1) return;
  const int d = selected_.front();
  if (!connected()) {
    EmptySongList();
    if (watch_song_) {
      watch_song_ = false;
      Notify(kFramesChanged);
    }
    return;
  }
  const int count = static_cast<int>(rows_.size());
  int t = target_row;
  if (t < 0 || t >= count) t = count - 1;
  if (t == d || t < 0) return;
  library_.MoveSongList(songs_, static_cast<uint32_t>(t), static_cast<uint32_t>(d));
  FillSongList();
  SelectRow(t);
}

void SongManager::UpdateWatch() {
  if (!connected()) return;
  if (library_.IsCurrentSongList(songs_) != 0) {
    StartTimer();
    return;
  }
  StopTimer();
  analyser_.set_pc_file(false);
  current_file_ = kNoFileText;
  watch_song_ = false;
  shown_ = Shown::kNone;
  Notify(kFramesChanged);
  ResetInfoRows();
  SetLink(1);
  const int32_t r = library_.UpdateSongList(interface_, songs_, 1);
  SetLink(0);
  if (r == 0) {
    ResetAfterFailure();
    return;
  }
  FillSongList();
  ShowMemory();
  StartTimer();
}

void SongManager::FormatMemory() {
  if (!connected()) return;
  StopTimer();
  const size_t n = selected_.size();
  SetLink(1);
  const int32_t r = library_.FormatWatch(interface_, songs_);
  SetLink(0);
  if (r == 1) {
    if (library_.ReadSongList(interface_, songs_) == 0) {
      EmptySongList();
      return;
    }
    FillSongList();
    ShowMemory();
    if (n != 0) {
      shown_ = Shown::kNone;
      ResetInfoRows();
    }
    StartTimer();
    return;
  }
  if (library_.DockPresent(interface_) == 0) {
    DockLostReset();
    return;
  }
  uint32_t status = 0;
  library_.ExGetWatchStatus(interface_, &status);
  if ((status & 1u) != 0)
    StartTimer();
  else
    WatchLostReset();
}

void SongManager::SelectCharacter(int line) {
  const bool pc_file = analyser_.pc_file();
  if (!watch_song_ && !pc_file) return;
  if (watch_song_ && selected_.size() > 1) return;
  if (line < 0 || static_cast<size_t>(line) >= characters_.size()) return;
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
  if (analyser_.mode() == InfoMode::kTag && info_rows_.size() > 7)
    info_rows_[7].value = target.chosen == 0 ? std::string() : FileNamePart(target.path, sizeof target.path);
  Notify(kInfoChanged);
  if (watch_song_ && !pc_file) {
    shown_watch_record_.character = target;
    library_.SetAnimationData(songs_, static_cast<uint32_t>(selected_index_), &target);
  }
}

void SongManager::ExitApplication() {
  if (connected() && library_.IsCurrentSongList(songs_) == 0) {
    const auto answer = platform::ShowMessageBox(kExitQuestion, kExitCaption, platform::MessageIcon::Question,
                                                 platform::MessageButtons::YesNoCancel);
    if (answer == platform::MessageAnswer::Cancel) return;
    if (answer == platform::MessageAnswer::Yes)
      UpdateWatch();
    else
      library_.UpdateSongList(interface_, songs_, 0);
  }
  view_.CloseMainWindow();
}

// ---- selection ----

void SongManager::SetSelectedRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::erase_if(rows, [&](int r) { return r < 0 || r >= static_cast<int>(rows_.size()); });
  selected_ = std::move(rows);
}

void SongManager::OnSongSelectionChanged() {
  if (selected_.empty()) {
    watch_song_ = false;
    analyser_.set_pc_file(false);
    ResetInfoRows();
  } else if (selected_.size() == 1) {
    if ((flags_ & kMoveButtonsOn) == 0) {
      analyser_.set_status(kAccepted);
      SetButtons({kListUpButton, kListDownButton}, true);
      flags_ |= kMoveButtonsOn;
    }
    const int row = selected_.front();
    current_file_ = kNoFileText;
    watch_song_ = true;
    analyser_.set_pc_file(false);
    selected_index_ = row;
    if (row < song_count_ && pointers_[row] != nullptr) {
      // The library's record is left as it is; the view shows a tidied copy.
      shown_watch_record_ = *pointers_[row];
      ParseTagBlock(shown_watch_record_, false);
      shown_ = Shown::kWatchSong;
      info_rows_ = ShowSongRecord(shown_watch_record_, analyser_.view_context());
      Notify(kInfoChanged);
    }
  } else if ((flags_ & kMoveButtonsOn) != 0) {
    SetButtons({kListUpButton, kListDownButton}, false);
    flags_ &= static_cast<uint8_t>(~kMoveButtonsOn);
    ResetInfoRows();
  }
  Notify(kFramesChanged);
}

// ---- the folder tree and the character list ----

void SongManager::OnTreeSelectionChanged(TreeItemId id) {
  const TreeItem* item = tree_.item(id);
  // Only file items are songs: a folder whose name holds ".mp3" stays a folder.
  if (item != nullptr && item->record.kind == kFileItem && IsMp3Name(item->text)) {
    analyser_.set_pc_file(true);
    watch_song_ = false;
    if (item->text != current_file_) {
      analyser_.pending_record().character.chosen = 0;
      current_file_ = item->text;
      shown_ = Shown::kPending;
      const std::string path = item->record.path;
      {
        platform::WaitCursor busy;
        analyser_.AnalyseSongFile(path);
      }
      info_rows_ = analyser_.rows();
      if (!analyser_.pc_file()) {
        tree_.DeleteItem(id);
        shown_ = Shown::kNone;
        current_file_ = kNoFileText;
        Notify(kTreeChanged);
      }
      Notify(kInfoChanged);
    }
  } else {
    analyser_.set_pc_file(false);
    watch_song_ = false;
    shown_ = Shown::kNone;
    current_file_ = kNoFileText;
    ResetInfoRows();
  }
  Notify(kFramesChanged);
}

void SongManager::OnTreeDoubleClick(TreeItemId id) {
  const TreeItem* item = tree_.item(id);
  if (item != nullptr && item->record.kind == kFileItem && IsMp3Name(item->text)) {
    // The pending record must be this item's, whatever was selected before.
    if (item->text != current_file_) OnTreeSelectionChanged(id);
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
  return item != nullptr && item->record.kind == kFileItem && IsMp3Name(item->text);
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

void SongManager::FillCharacterList() {
  characters_ = character_folders_.empty() ? songmanager::FillCharacterList()
                                           : songmanager::FillCharacterList(character_folders_);
  Notify(kCharactersChanged);
}

// ---- the information view ----

void SongManager::ResetInfoRows() {
  info_rows_ = EmptyRows(analyser_.mode());
  Notify(kInfoChanged);
}

void SongManager::ShowRecordAgain() {
  if (shown_ == Shown::kPending && analyser_.pc_file()) {
    analyser_.ShowSongRecord(analyser_.pending_record());
    info_rows_ = analyser_.rows();
  } else if (shown_ == Shown::kWatchSong && watch_song_ && selected_.size() == 1) {
    info_rows_ = ShowSongRecord(shown_watch_record_, analyser_.view_context());
  }
  Notify(kInfoChanged);
}

void SongManager::ToggleInfoMode() {
  analyser_.set_mode(analyser_.mode() == InfoMode::kTag ? InfoMode::kDetail : InfoMode::kTag);
  ResetInfoRows();
  ShowRecordAgain();
}

void SongManager::ToggleGenreOffset() {
  analyser_.set_genre_offset(analyser_.genre_offset() == 0 ? 1 : 0);
  ResetInfoRows();
  ShowRecordAgain();
}

std::string SongManager::CopyInfoValue(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= info_rows_.size()) return {};
  return info_rows_[static_cast<size_t>(row)].value;
}

}  // namespace songmanager
