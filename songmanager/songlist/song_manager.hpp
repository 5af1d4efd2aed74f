#pragma once
// The song manager's main window without a window. Its parts: the dock link (the interface
// table, the connection flags, the scoped link flag), the song list model (the song buffer, the
// rows, the selection, the memory labels), the information panel (the shown record and its rows),
// the folder tree with its file-type filter, the character list, and the watch extras of the
// popup menus. This class runs the flows over them: the dock search, the status messages, connect,
// the 15 s inactivity timer, the two resets, download, drop, delete, moves, update, format,
// character, the question on exit. A face shows this state, forwards the user's input to the
// operations below, and draws again when told.
//
// The core owns the main window's message target: the card library posts its status messages
// to it and the inactivity timer runs on it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "platform/window_messages.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/folders/character_list.hpp"
#include "songmanager/folders/folder_tree.hpp"
#include "songmanager/settings/settings_file.hpp"
#include "songmanager/songlist/card_library.hpp"
#include "songmanager/songlist/control_ids.hpp"
#include "songmanager/songlist/dock_link.hpp"
#include "songmanager/songlist/information_panel.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/songlist/manager_view.hpp"
#include "songmanager/songlist/song_list_model.hpp"
#include "songmanager/songlist/watch_extras.hpp"

namespace songmanager {

// The connection flags as one byte, as the window's state is described.
inline constexpr uint8_t kDockOpened = 0x01;
inline constexpr uint8_t kDockOpenedToo = 0x02;  // set with bit 0, not otherwise used
inline constexpr uint8_t kConnected = 0x04;
inline constexpr uint8_t kMoveButtonsOn = 0x08;

inline constexpr uint32_t kInactivityTimer = 1;
inline constexpr uint32_t kInactivityMs = 15000;
inline constexpr int kNormalIcon = 130;
inline constexpr int kConnectedIcon = 215;

// What the window knows of the dock, the watch and its card.
enum class WatchState {
  kNoDock,     // no dock found (or it went)
  kNoWatch,    // a dock, but no watch connected in it
  kCardConnected,  // the watch's songs are shown and its card is connected
  kResting,    // the songs are shown; the inactivity timer let the card go until the next command
};

class SongManager final : private ManagerSteps {
 public:
  // `library` and `view` must outlive the manager; `files` may be null (the disk).
  SongManager(CardLibrary& library, SongManagerView& view, SettingsFile settings = SettingsFile(),
              FolderSource* folders = nullptr, SongFileSource* files = nullptr);
  ~SongManager();
  SongManager(const SongManager&) = delete;
  SongManager& operator=(const SongManager&) = delete;

  // Start-up: the song buffer, the file-type list, the folder tree over `drives`, the character
  // list from `character_folders` (low to high precedence).
  void Initialise(const std::vector<Drive>& drives = MachineDrives(),
                  const std::vector<std::filesystem::path>& character_folders = {});
  // The first show: the saved genre offset, then the dock search. Returns the settings read, so
  // the face can restore the window's position.
  LoadedSettings OnFirstShow();
  // The window's end: timer stopped, settings saved, song buffer freed, dock released.
  void Shutdown(const WindowGeometry& window);

  // Part of the flows: the dock search, the status message and the timer.
  void FindDock();
  void OnStatusMessage(uint32_t wparam, uint32_t lparam);
  void OnInactivityTimer();
  // Searches while no dock is open; while one is, the search waits for that dock's loss.
  void OnDeviceArrival();
  // The face's slow look for a dock: stands in for the arrival notices only while no transport
  // of the process tells them (WM_DEVICECHANGE to the main window, registered at start-up).
  void OnArrivalPoll();
  bool arrivals_told() const;

  // Makes a copy the watch can play of a file it cannot take (a FLAC file, an MP3 above
  // 128 kbit/s): the copy's path, or empty with the reason in `error`. `progress` is told the
  // input bytes done and the total; false stops. The window program gives the transcoder.
  using CopyMaker = std::function<std::string(const std::string& source, std::string& error,
                                              const std::function<bool(uint64_t, uint64_t)>& progress)>;
  void set_copy_maker(CopyMaker maker) { copy_maker_ = std::move(maker); }

  // Commands.
  void DownloadSong();
  // A tree item dropped on the song list at `hit_row` (-1: no row there).
  void DropSongFile(int hit_row);
  // A playlist dropped from outside the window (a file manager's drop of files): its files sent
  // in its order from the row it was dropped on (-1: at the end). False when `path` is no
  // playlist, which the window then refuses.
  bool DropOutsidePlaylist(const std::string& path, int hit_row);
  void DeleteSongs();
  void MoveSongUp();
  void MoveSongDown();
  // A row dragged within the song list and released at `target_row` (-1: no row there).
  void MoveSongTo(int target_row);
  void UpdateWatch() override;
  void FormatMemory();
  // The character list's line `line` (-1: none selected) for the current selection.
  void SelectCharacter(int line);
  void ExitApplication();

  // The extra commands of the popup menus (watch_extras.hpp).
  WatchExtras& extras() { return extras_; }
  bool CanReadSelectedSongs() const { return extras_.CanReadSelectedSongs(); }
  ExtraReport SaveSongsToPc(const std::filesystem::path& folder) { return extras_.SaveSongsToPc(folder); }
  ExtraReport VerifySongsOnWatch() { return extras_.VerifySongsOnWatch(); }
  bool CanRebuildRecord() const { return extras_.CanRebuildRecord(); }
  ExtraReport RebuildRecordFromWatch() { return extras_.RebuildRecordFromWatch(); }
  ExtraReport MakeWatchHoldFolder(const std::filesystem::path& folder) { return extras_.MakeWatchHoldFolder(folder); }

  // The song list's selection as the user made it; then OnSongSelectionChanged.
  void SetSelectedRows(std::vector<int> rows) { list_.SetSelectedRows(std::move(rows)); }
  void OnSongSelectionChanged();

  // The folder tree.
  void OnTreeSelectionChanged(TreeItemId item);
  void OnTreeDoubleClick(TreeItemId item);
  void OnTreeItemExpanding(TreeItemId item) { tree_.OnTreeItemExpanding(item); }
  // A listed folder changed on disk: listed again, the rest of the tree as it was; true when its
  // children changed.
  bool OnFolderChanged(TreeItemId folder);
  // Whether a drag of the item may start; starting makes it the selection (and analyses it).
  bool OnTreeBeginDrag(TreeItemId item);
  void OnFileTypeChanged(size_t line);
  void FillCharacterList();

  // The information view.
  void ToggleInfoMode() { info_.ToggleMode(OneWatchSongSelected()); }
  void ToggleGenreOffset() { info_.ToggleGenreOffset(OneWatchSongSelected()); }
  // The value of a row, for the clipboard (empty: leave the clipboard alone).
  std::string CopyInfoValue(int row) const { return info_.CopyValue(row); }

  // Asked after a search that found no dock: why the process's dock cannot be had (another
  // program holds the watch), for the status line in place of the plug-in hint; empty when it
  // does not know.
  void SetDockRefusal(std::function<std::string()> why) { dock_refusal_source_ = std::move(why); }

  // The status line: why the last command did nothing, while that stands; else the watch's state
  // with a hint of what to do.
  WatchState watch_state() const;
  std::string status_text() const;
  const std::string& notice() const { return notice_; }
  // Whether a button can act now; the window greys the others. The Part's own button states
  // (`enabled`) and, beyond them, a selection to act on.
  bool usable(ControlId button) const;

  // The parts, for the face.
  const DockLink& link() const { return link_; }
  const SongListModel& song_list() const { return list_; }
  const InformationPanel& information() const { return info_; }

  // State for the face.
  platform::WindowHandle main_window() const { return window_->handle(); }
  uint8_t connection_flags() const;
  bool connected() const { return link_.connected(); }
  bool enabled(ControlId button) const;
  int icon() const { return icon_; }
  const std::vector<SongRow>& song_rows() const { return list_.rows(); }
  const std::vector<int>& selected_rows() const { return list_.selected(); }
  int song_count() const { return list_.count(); }
  const std::string& free_memory_text() const { return list_.free_text(); }
  const std::string& total_memory_text() const { return list_.total_text(); }
  bool watch_song_selected() const { return list_.watch_song(); }
  bool pc_file_selected() const { return analyser_.pc_file(); }
  const std::string& current_file_text() const { return info_.current_file(); }
  const std::vector<InfoRow>& info_rows() const { return info_.rows(); }
  InfoMode info_mode() const { return analyser_.mode(); }
  int genre_offset() const { return analyser_.genre_offset(); }
  bool timer_running() const { return timer_running_; }
  bool link_flag() const { return link_.link_flag(); }
  const FolderTree& tree() const { return tree_; }
  const std::vector<FileType>& file_types() const { return file_types_; }
  size_t file_type() const { return file_type_; }
  const std::vector<CharacterLine>& character_lines() const { return characters_; }
  const cardlib::CharacterSelection& watch_character() const { return watch_character_; }
  // The character list's line of the selection's character: 0 for none chosen, -1 when nothing
  // with a character is the selection or its file is not in the list.
  int character_line() const;
  SongAnalyser& analyser() { return analyser_; }
  InterfaceRecord* current_interface() const { return link_.record(); }
  // How many songs wait for their card to come back.
  size_t held_songs() const { return held_ ? held_->records.size() : 0; }

 private:
  void HandleMessage(const platform::Message& message);
  void Connect();
  void DockLostReset();
  void WatchLostReset();
  void CommonReset();
  void ResetAfterFailure();
  // Songs that waited for an update when their card went (an unplug, the watch taken out, a
  // failed update): held for that card, given back to its list when it comes back unchanged, and
  // named as never written when another card comes or the owner quits.
  void HoldPendingSongs();
  void TakeBackHeldSongs();
  void TellNeverWritten(const std::vector<cardlib::SongRecord>& records);
  // After a failed update: which of the songs it was to write (their file names) are on the
  // watch, and which wait for it.
  void TellFailedUpdate(const std::vector<std::string>& pending);
  int32_t ShowMemory() { return list_.ShowMemory(connected()); }
  int32_t AddPendingSong();
  // For a pending file the watch cannot take: asks whether to make a copy it can play (unless
  // "always" was chosen), makes it and analyses it with the owner's file as the source; or tells
  // why the file was refused. True when the pending record is then downloadable.
  bool OfferCopy();
  void DropPlaylist(const std::string& path, int hit_row);
  void SelectRow(int row);
  void SetIcon(int icon);
  void SetButtons(std::initializer_list<ControlId> buttons, bool on);
  void SetMoveButtons(bool on);
  void ClearWatchSong();
  bool OneWatchSongSelected() const { return list_.watch_song() && list_.selected().size() == 1; }
  void Notify(uint32_t changes) { view_.Changed(changes); }
  // Says why a command did nothing (empty: the command acts, the state speaks again).
  void Notice(std::string text);

  // ManagerSteps
  void StartTimer() override;
  void StopTimer() override;
  bool ShowLoadedList() override;
  void ForgetShownSong() override;

  CardLibrary& library_;
  SongManagerView& view_;
  SettingsFile settings_;
  std::unique_ptr<platform::MessageWindow> window_;
  uint32_t arrival_notification_ = 0;
  SongAnalyser analyser_;
  FolderTree tree_;
  std::vector<FileType> file_types_;
  size_t file_type_ = 0;
  std::vector<Drive> drives_;
  std::vector<std::filesystem::path> character_folders_;
  std::vector<CharacterLine> characters_;

  DockLink link_;
  SongListModel list_;
  InformationPanel info_;
  WatchExtras extras_;
  bool timer_running_ = false;
  int icon_ = kNormalIcon;
  uint32_t enabled_ = 0;
  cardlib::CharacterSelection watch_character_{};
  std::string notice_;
  std::function<std::string()> dock_refusal_source_;
  std::string dock_refusal_;  // from the last search that found no dock
  CopyMaker copy_maker_;
  std::string playlist_;  // the selected tree item's path when it is a playlist
  struct HeldSongs {
    std::array<uint8_t, 16> cid{};
    cardlib::GenerationId generation{};
    std::vector<cardlib::SongRecord> records;
  };
  std::optional<HeldSongs> held_;
};

}  // namespace songmanager
