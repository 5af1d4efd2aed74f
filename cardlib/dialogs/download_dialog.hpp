#pragma once
// The download dialog (dialog 200) and the download thread behind it: the thread writes the
// pending songs one after another while the dialog shows which song of how many is being
// written, a progress bar in 8 KB units and a Cancel button. Cancel (the button, Escape, Enter)
// ends the dialog at once; the run then waits for the thread to stop before its next chunk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardlib/access/card_access.hpp"
#include "cardlib/access/device_state.hpp"
#include "cardlib/dialogs/dialog_view.hpp"
#include "cardlib/store/song_buffer.hpp"

namespace cardlib {

inline constexpr int IDD_DOWNLOAD = 200;
inline constexpr int IDC_DOWNLOAD_TEXT = 201;
inline constexpr int IDC_DOWNLOAD_PROGRESS = 204;
inline constexpr int IDC_DOWNLOAD_ANIMATION = 210;
inline constexpr int IDC_DOWNLOAD_ICON_LEFT = 211;
inline constexpr int IDC_DOWNLOAD_ICON_RIGHT = 1002;
inline constexpr int IDR_DOWNLOAD_CLIP = 222;
inline constexpr int IDI_DOWNLOAD_LEFT = 223;
inline constexpr int IDI_DOWNLOAD_RIGHT = 138;

// Private message of the download dialog: wParam the song number m, lParam the song count t.
inline constexpr uint32_t WM_TRANSFER_ITEM = platform::WM_USER + 104;
static_assert(WM_TRANSFER_ITEM == 1128);

inline constexpr uint32_t kDownloadDoneWaitMs = 100;  // steps of the wait for the thread after a cancel
inline constexpr uint32_t kProgressUnitBytes = kSongChunkSize * kChunksPerProgressUnit;

// Results of a download run besides a transfer status.
inline constexpr uint32_t kDownloadComplete = 1;
inline constexpr uint32_t kDownloadCancelled = 2;

const DialogTemplate& DownloadDialogTemplate();

// The figures of a run as the dialog knows them, for views that show more than the bar.
struct TransferFigures {
  uint32_t song = 0;          // m: the song being written, counted with the songs already on the card
  uint32_t songs = 0;         // t: the song count
  std::string name;           // its source path
  uint64_t song_bytes = 0;    // its block
  uint64_t song_done = 0;     // of it, as the progress posts tell (8 KB steps)
  uint64_t run_bytes = 0;     // the blocks of every song pending when the run started
  uint64_t run_done = 0;      // of those, written so far
  uint64_t elapsed_ms = 0;    // since the run started, on the process clock
};

// A view that also draws the progress bar; a plain DialogView shows only the dialog's text.
class DownloadDialogView : public DialogView {
 public:
  // Range and position in 8 KB units, as the progress posts give them.
  virtual void SetProgressRange(int control, uint32_t range) = 0;
  virtual void SetProgressPosition(int control, uint32_t position) = 0;
  virtual void ShowFigures(const TransferFigures& figures) = 0;
};

// The view a face hands the library: it makes, as each dialog opens, the download view for the
// download dialog and the face's plain view for any other, and forwards to the one it made.
class DialogViewSwitch final : public DownloadDialogView {
 public:
  using MakeDownloadView = std::function<std::unique_ptr<DownloadDialogView>()>;
  using MakeDialogView = std::function<std::unique_ptr<DialogView>()>;
  DialogViewSwitch(MakeDownloadView make_download, MakeDialogView make_other);

  void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& t) override;
  void PlayAnimation(int control, int clip) override;
  void StopAnimation(int control) override;
  void SetText(int control, const std::string& text) override;
  void SetProgressRange(int control, uint32_t range) override;
  void SetProgressPosition(int control, uint32_t position) override;
  void ShowFigures(const TransferFigures& figures) override;
  void Close() override;

 private:
  MakeDownloadView make_download_;
  MakeDialogView make_other_;
  std::unique_ptr<DialogView> view_;
  DownloadDialogView* download_ = nullptr;  // view_ when it is the download view
};

// What the dialog and the download thread share. The thread reads the cancel flag before each
// chunk and writes the on-card flags and the current song; the window thread sets the cancel
// flag and waits for the done flag before it looks at the transfer status.
struct DownloadContext {
  DownloadContext(DeviceState& device, SongBuffer& buffer, std::atomic<uint32_t>& done)
      : state(device), songs(buffer), download_done(done) {}

  DeviceState& state;
  SongBuffer& songs;
  std::atomic<uint32_t>& download_done;  // the library state's flag
  SongDownloadDialog dialog;             // its window and cancel flag
  // With it, each song is read back after its write; one that differs is listed here (by its
  // index) and stays pending. Written by the thread, read once it has ended.
  std::vector<uint32_t>* songs_differ = nullptr;

  // The song being written, by the number its WM_TRANSFER_ITEM carries: by the time the window
  // thread reads a post, the thread may have moved on to the next song.
  struct Song {
    std::string name;  // its source path
    uint32_t block = 0;
  };
  void SetCurrentSong(uint32_t number, const std::string& name, uint32_t block);
  Song SongNumbered(uint32_t number) const;

 private:
  mutable std::mutex lock_;  // the names are more than one 32-bit value
  std::map<uint32_t, Song> songs_;
};

// The download dialog opened for what must come before a song can be sent (a copy the watch can
// play, made of a file it cannot): `text` in static 201, the bar following the work's progress,
// Cancel ending the work. `work` runs on a thread of its own and calls its progress with what is
// done of the total; the progress answers false once the dialog was cancelled, and the work
// should then stop. kDownloadComplete when the work succeeded, kDownloadCancelled when the
// owner cancelled it, 0 when it failed.
using WorkProgress = std::function<bool(uint64_t done, uint64_t total)>;
uint32_t RunWorkInDownloadDialog(platform::WindowHandle parent, const std::string& text,
                                 const std::function<bool(const WorkProgress&)>& work);
inline constexpr uint32_t kWorkProgressRange = 1000;  // the bar's units for such work

// The text of static 201: "%d/%d... %s", whatever the length of the name.
std::string TransferItemText(uint32_t song, uint32_t songs, const std::string& name);

// The download thread's work, on the calling thread: every pending song in table order until one
// fails or the dialog is cancelled; then ends the dialog with OK unless cancelled, and sets the
// done flag. With the context's songs_differ a song whose block reads back other than it was
// sent stays pending and the next song follows; one that cannot be read back fails the run.
void RunDownloadThread(DownloadContext& context);

// The download run under its dialog, owned by the dock's main window: 1 when every pending song
// is on the card (or, with `songs_differ`, listed there as read back different), 2 when the user
// cancelled, otherwise the transfer status after error 136 (source file) or 130 (anything else).
uint32_t RunDownload(DeviceState& state, SongBuffer& songs, std::atomic<uint32_t>& download_done,
                     std::vector<uint32_t>* songs_differ = nullptr);

}  // namespace cardlib
