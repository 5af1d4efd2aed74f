#pragma once
// The song manager's main window without a window: the connection to the dock and its flags,
// the watch's song list, the commands that change it (download, drop, delete, move, update,
// format, character), the question on exit, the folder tree with its file-type filter and the
// character list, and the information view's rows. A face shows this state, forwards the user's
// input to the operations below, and draws again when told.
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

namespace songmanager {

// Control identifiers of the main window.
enum ControlId : int {
  kTreeControl = 1000,
  kSongListControl = 1001,
  kFileTypeControl = 1002,
  kDeleteButton = 1026,
  kRenewalButton = 1027,
  kInitButton = 1028,
  kListUpButton = 1029,
  kListDownButton = 1030,
  kToMmcButton = 1031,
  kSelectButton = 1032,
};

// Connection flags.
inline constexpr uint8_t kDockOpened = 0x01;
inline constexpr uint8_t kDockOpenedToo = 0x02;  // set with bit 0, not otherwise used
inline constexpr uint8_t kConnected = 0x04;
inline constexpr uint8_t kMoveButtonsOn = 0x08;

inline constexpr uint32_t kInactivityTimer = 1;
inline constexpr uint32_t kInactivityMs = 15000;
inline constexpr int kNormalIcon = 130;
inline constexpr int kConnectedIcon = 215;

inline constexpr char kProductName[] = "Zolaria";                 // string 142; also the window title
inline constexpr char kSelectWatchText[] = "Please select one Watch";
inline constexpr char kNoFileText[] = "NULL";
inline constexpr char kNoMemoryText[] = "KB ";
inline constexpr char kExitQuestion[] =
    "There is still some data that has not been downloaded to the watch. Do you want to download it before "
    "quitting?";                                                    // string 128
inline constexpr char kExitCaption[] = "Confirmation Messages";    // string 129

struct SongRow {
  std::string number;  // "3", or "3*" while the song waits for the next update
  std::string name;    // the file name part of the source path
  std::string size;    // "123 KB"
  std::string date;    // "2026/12/20", local date of the file time
};

// What changed, for the face to draw again.
enum Change : uint32_t {
  kSongListChanged = 1u << 0,
  kButtonsChanged = 1u << 1,
  kMemoryChanged = 1u << 2,
  kIconChanged = 1u << 3,
  kFramesChanged = 1u << 4,
  kInfoChanged = 1u << 5,
  kTreeChanged = 1u << 6,
  kCharactersChanged = 1u << 7,
  kSelectionChanged = 1u << 8,
};

// What the core asks of its face.
class SongManagerView {
 public:
  virtual ~SongManagerView() = default;
  // Several docks: the "Please select one Watch" dialog over these lines; the chosen line, 0
  // when it was closed without a choice.
  virtual int ChooseDock(const std::vector<std::string>& lines) = 0;
  // The main window closes (END); shutdown follows from the face's close.
  virtual void CloseMainWindow() = 0;
  virtual void Changed(uint32_t changes) = 0;
  // Long work on the card (reading songs back, comparing, syncing): `done` of `total` bytes of
  // the step `label`; false when the user asked to stop. Finished once the work ends.
  virtual bool Progress(const std::string& /*label*/, uint64_t /*done*/, uint64_t /*total*/) { return true; }
  virtual void ProgressFinished() {}
};

// What one of the extra commands did: a line per song or file, and the summary shown last.
struct ExtraReport {
  bool ok = false;
  std::vector<std::string> lines;
  std::string summary;
};

class SongManager {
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

  // Commands.
  void DownloadSong();
  // A tree item dropped on the song list at `hit_row` (-1: no row there).
  void DropSongFile(int hit_row);
  void DeleteSongs();
  void MoveSongUp();
  void MoveSongDown();
  // A row dragged within the song list and released at `target_row` (-1: no row there).
  void MoveSongTo(int target_row);
  void UpdateWatch();
  void FormatMemory();
  // The character list's line `line` (-1: none selected) for the current selection.
  void SelectCharacter(int line);
  void ExitApplication();

  // The extra commands of the popup menus; each ends with a box that says what it did.
  // Whether the song list's selection holds a song the watch has (not one waiting with "*").
  bool CanReadSelectedSongs() const;
  // The selected songs read back from the watch into MP3 files in `folder`, each the file it was
  // added from from its audio offset on; a file that is there already is replaced only when
  // the user says so.
  ExtraReport SaveSongsToPc(const std::filesystem::path& folder);
  // The selected songs (all when none is selected) read back and compared with their source
  // files, then the directory with the song list.
  ExtraReport VerifySongsOnWatch();
  // Where the record file does not describe the card, rebuilds it from the card's own directory
  // and shows the card's songs; possible whenever a dock is open.
  bool CanRebuildRecord() const { return interface_ != nullptr && songs_ != nullptr; }
  ExtraReport RebuildRecordFromWatch();
  // Adds the downloadable MP3 files of `folder` that the watch does not hold yet and writes them
  // to the watch, after the user has seen the plan; nothing is written when it cannot all fit.
  ExtraReport MakeWatchHoldFolder(const std::filesystem::path& folder);

  // The song list's selection as the user made it; then OnSongSelectionChanged.
  void SetSelectedRows(std::vector<int> rows);
  void OnSongSelectionChanged();

  // The folder tree.
  void OnTreeSelectionChanged(TreeItemId item);
  void OnTreeDoubleClick(TreeItemId item);
  void OnTreeItemExpanding(TreeItemId item) { tree_.OnTreeItemExpanding(item); }
  // Whether a drag of the item may start; starting makes it the selection (and analyses it).
  bool OnTreeBeginDrag(TreeItemId item);
  void OnFileTypeChanged(size_t line);
  void FillCharacterList();

  // The information view.
  void ToggleInfoMode();
  void ToggleGenreOffset();
  // The value of a row, for the clipboard (empty: leave the clipboard alone).
  std::string CopyInfoValue(int row) const;

  // State for the face.
  platform::WindowHandle main_window() const { return window_->handle(); }
  uint8_t connection_flags() const { return flags_; }
  bool connected() const { return (flags_ & kConnected) != 0; }
  bool enabled(ControlId button) const;
  int icon() const { return icon_; }
  const std::vector<SongRow>& song_rows() const { return rows_; }
  const std::vector<int>& selected_rows() const { return selected_; }
  int song_count() const { return song_count_; }
  const std::string& free_memory_text() const { return free_text_; }
  const std::string& total_memory_text() const { return total_text_; }
  bool watch_song_selected() const { return watch_song_; }
  bool pc_file_selected() const { return analyser_.pc_file(); }
  const std::string& current_file_text() const { return current_file_; }
  const std::vector<InfoRow>& info_rows() const { return info_rows_; }
  InfoMode info_mode() const { return analyser_.mode(); }
  int genre_offset() const { return analyser_.genre_offset(); }
  bool timer_running() const { return timer_running_; }
  bool link_flag() const { return link_flag_; }
  const FolderTree& tree() const { return tree_; }
  const std::vector<FileType>& file_types() const { return file_types_; }
  size_t file_type() const { return file_type_; }
  const std::vector<CharacterLine>& character_lines() const { return characters_; }
  const cardlib::CharacterSelection& watch_character() const { return watch_character_; }
  SongAnalyser& analyser() { return analyser_; }
  InterfaceRecord* current_interface() const { return interface_; }

 private:
  void HandleMessage(const platform::Message& message);
  void Connect();
  void DockLostReset();
  void WatchLostReset();
  void CommonReset();
  void ResetAfterFailure();
  bool FillSongList();
  void AppendNewSongRow();
  int32_t ShowMemory();
  int32_t AddPendingSong();
  void EmptySongList();
  void FillRowColumns(size_t index);
  void ResetInfoRows();
  void ShowRecordAgain();
  void StartTimer();
  void StopTimer();
  void SetIcon(int icon);
  void SetButtons(std::initializer_list<ControlId> buttons, bool on);
  void SelectRow(int row);
  void SetLink(uint32_t value);
  void Notify(uint32_t changes) { view_.Changed(changes); }
  void FreeInterfaceTable();
  bool ShowLoadedList();
  bool ConnectCard();
  ExtraReport Finish(ExtraReport report);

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

  std::vector<uint8_t> interface_table_;
  InterfaceRecord* interface_ = nullptr;
  SongBuffer* songs_ = nullptr;
  const cardlib::SongRecord* pointers_[kMaxSongs] = {};
  int song_count_ = 0;
  uint8_t flags_ = 0;
  bool link_flag_ = false;
  bool searching_ = false;
  bool arrival_waiting_ = false;  // an arrival came while a dock was open
  bool timer_running_ = false;
  int icon_ = kNormalIcon;
  uint32_t enabled_ = 0;

  std::vector<SongRow> rows_;
  std::vector<int> selected_;
  bool watch_song_ = false;
  int selected_index_ = -1;
  enum class Shown { kNone, kPending, kWatchSong } shown_ = Shown::kNone;
  cardlib::SongRecord shown_watch_record_{};
  std::string current_file_ = kNoFileText;
  cardlib::CharacterSelection watch_character_{};
  std::vector<InfoRow> info_rows_;
  std::string free_text_ = kNoMemoryText;
  std::string total_text_ = kNoMemoryText;
};

// "%Y/%m/%d" of a file time in local time.
std::string FormatSongDate(uint32_t file_time);

}  // namespace songmanager
