#pragma once
// The extra commands of the main window's popup menus: songs saved back to the PC, songs
// verified against their files, the record file rebuilt from the card, a folder synced onto the
// watch. Each ends with a box that says what it did.
#include <cstdint>
#include <filesystem>

#include "songmanager/songlist/card_library.hpp"
#include "songmanager/songlist/dock_link.hpp"
#include "songmanager/songlist/information_panel.hpp"
#include "songmanager/songlist/manager_view.hpp"
#include "songmanager/songlist/song_list_model.hpp"

namespace songmanager {

// The steps of the main window's flows the extras run as the commands do.
class ManagerSteps {
 public:
  virtual void StartTimer() = 0;
  virtual void StopTimer() = 0;
  // The song table the library has just loaded, shown as the connected watch's.
  virtual bool ShowLoadedList() = 0;
  virtual void UpdateWatch() = 0;
  // No watch song selected, the information view emptied, the frames drawn again.
  virtual void ForgetShownSong() = 0;

 protected:
  ~ManagerSteps() = default;
};

class WatchExtras {
 public:
  WatchExtras(CardLibrary& library, DockLink& link, SongListModel& list, SongManagerView& view, ManagerSteps& steps)
      : library_(library), link_(link), list_(list), view_(view), steps_(steps) {}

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
  bool CanRebuildRecord() const { return link_.has_record() && list_.buffer() != nullptr; }
  ExtraReport RebuildRecordFromWatch();
  // Adds the downloadable MP3 files of `folder` that the watch does not hold yet and writes them
  // to the watch, after the user has seen the plan; nothing is written when it cannot all fit.
  ExtraReport MakeWatchHoldFolder(const std::filesystem::path& folder);

 private:
  bool ConnectCard();
  ExtraReport Finish(ExtraReport report);

  CardLibrary& library_;
  DockLink& link_;
  SongListModel& list_;
  SongManagerView& view_;
  ManagerSteps& steps_;
};

}  // namespace songmanager
