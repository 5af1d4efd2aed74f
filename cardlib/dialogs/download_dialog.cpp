#include "cardlib/dialogs/download_dialog.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "cardlib/store/card_messages.hpp"
#include "dock/interface/records.hpp"
#include "platform/clock.hpp"
#include "platform/message_box.hpp"

namespace cardlib {

const DialogTemplate& DownloadDialogTemplate() {
  static const DialogTemplate dialog = [] {
    DialogTemplate t;
    t.id = IDD_DOWNLOAD;
    t.caption = "Downloading song data file to the watch.";
    t.x = 20, t.y = 20, t.width = 250, t.height = 71;
    t.system_menu = true;
    t.controls = {
        {IDC_DOWNLOAD_ANIMATION, DialogControlKind::Animation, 25, 10, 150, 18, "", IDR_DOWNLOAD_CLIP},
        {IDC_DOWNLOAD_TEXT, DialogControlKind::StaticText, 5, 35, 236, 8, "", 0},
        {IDC_DOWNLOAD_PROGRESS, DialogControlKind::ProgressBar, 5, 55, 192, 6, "", 0},
        {platform::IDCANCEL, DialogControlKind::PushButton, 200, 54, 40, 12, "Cancel", 0},
        {IDC_DOWNLOAD_ICON_LEFT, DialogControlKind::Icon, 5, 13, 16, 14, "", IDI_DOWNLOAD_LEFT},
        {IDC_DOWNLOAD_ICON_RIGHT, DialogControlKind::Icon, 180, 13, 16, 14, "", IDI_DOWNLOAD_RIGHT},
    };
    return t;
  }();
  return dialog;
}

void DownloadContext::SetCurrentSong(uint32_t number, const std::string& name, uint32_t block) {
  std::lock_guard guard(lock_);
  songs_[number] = Song{name, block};
}

DownloadContext::Song DownloadContext::SongNumbered(uint32_t number) const {
  std::lock_guard guard(lock_);
  const auto found = songs_.find(number);
  return found == songs_.end() ? Song{} : found->second;
}

std::string TransferItemText(uint32_t song, uint32_t songs, const std::string& name) {
  return std::to_string(static_cast<int32_t>(song)) + "/" + std::to_string(static_cast<int32_t>(songs)) + "... " + name;
}

namespace {

std::string SourcePath(const SongRecord& song) {
  const char* end = std::find(std::begin(song.source_path), std::end(song.source_path), '\0');
  return std::string(song.source_path, end);
}

// The progress figures as the window thread learns them from the posts.
class FigureTracker {
 public:
  explicit FigureTracker(const SongBuffer& b) : started_(platform::TickCount64()) {
    for (uint32_t k = 0; k < SongCount(b); ++k)
      if (b.on_card[k] == 0) figures_.run_bytes += SongBlockLength(b.songs[k]);
  }
  void Item(uint32_t song, uint32_t songs, const std::string& name, uint32_t block) {
    // The thread only moves on once a song's data are written.
    if (figures_.song != 0) completed_ += figures_.song_bytes;
    figures_.song = song;
    figures_.songs = songs;
    figures_.name = name;
    figures_.song_bytes = block;
    figures_.song_done = 0;
    Update();
  }
  void Position(uint32_t units) {
    figures_.song_done = std::min<uint64_t>(uint64_t{units} * kProgressUnitBytes, figures_.song_bytes);
    Update();
  }
  const TransferFigures& figures() const { return figures_; }

 private:
  void Update() {
    figures_.run_done = std::min(completed_ + figures_.song_done, figures_.run_bytes);
    figures_.elapsed_ms = platform::TickCount64() - started_;
  }
  TransferFigures figures_;
  uint64_t completed_ = 0;
  uint64_t started_;
};

}  // namespace

void RunDownloadThread(DownloadContext& context) {
  SongBuffer& b = context.songs;
  const uint32_t t = SongCount(b);
  uint32_t m = 0;
  for (uint32_t k = 0; k < t; ++k) m += b.on_card[k] == 1 ? 1 : 0;
  for (uint32_t i = 0; i < t; ++i) {
    if (b.on_card[i] != 0) continue;
    ++m;
    context.SetCurrentSong(m, SourcePath(b.songs[i]), SongBlockLength(b.songs[i]));
    platform::PostMessage(context.dialog.window, WM_TRANSFER_ITEM, m, t);
    const uint32_t start = b.header.start[i] & ~0xFFu;
    std::vector<uint8_t> sent;
    const bool check = context.songs_differ != nullptr;
    if (!WriteSongData(context.state, start, b.songs[i], context.dialog, check ? &sent : nullptr)) break;
    if (check) {
      const ReadBack read = ReadBackRange(context.state, start, sent, context.dialog.cancel_flag);
      if (read == ReadBack::Cancelled) break;
      if (read == ReadBack::Unreadable) {
        context.state.transfer_status = kTransferFailed;
        break;
      }
      if (read == ReadBack::Differs) {
        // Not on the card: it keeps its block, so the next update writes it there again.
        context.songs_differ->push_back(i);
        continue;
      }
    }
    b.on_card[i] = 1;
  }
  // Also after a failed song: the run then reports the transfer status.
  if (context.dialog.cancel_flag.load() == 0) platform::EndDialog(context.dialog.window, platform::IDOK);
  context.download_done = 1;
}

uint32_t RunDownload(DeviceState& state, SongBuffer& songs, std::atomic<uint32_t>& download_done,
                     std::vector<uint32_t>* songs_differ) {
  download_done = 0;
  state.transfer_status = kTransferOk;
  DownloadContext context(state, songs, download_done);
  context.songs_differ = songs_differ;
  std::unique_ptr<DialogView> view = MakeDialogView();
  DownloadDialogView* bar = dynamic_cast<DownloadDialogView*>(view.get());
  FigureTracker tracker(songs);
  const platform::WindowHandle parent = state.main_window.load();
  platform::WindowHandle self = 0;
  std::thread thread;

  const int32_t result = platform::RunDialog(
      [&](const platform::Message& m) {
        switch (m.message) {
          case platform::WM_INITDIALOG:
            self = m.window;
            context.dialog.window = self;
            state.download_dialog_window = self;
            if (view) {
              view->Open(self, parent, DownloadDialogTemplate());
              view->PlayAnimation(IDC_DOWNLOAD_ANIMATION, IDR_DOWNLOAD_CLIP);
            }
            break;
          case platform::WM_SHOWWINDOW:
            if (m.wparam != 0) {
              if (!thread.joinable()) thread = std::thread([&context] { RunDownloadThread(context); });
            } else if (view) {
              view->StopAnimation(IDC_DOWNLOAD_ANIMATION);
            }
            break;
          case WM_TRANSFER_PROGRESS:
            if (m.wparam == 0) {
              if (bar) bar->SetProgressRange(IDC_DOWNLOAD_PROGRESS, m.lparam & 0xFFFFu);
            } else {
              if (bar) bar->SetProgressPosition(IDC_DOWNLOAD_PROGRESS, m.lparam);
              tracker.Position(m.lparam);
              if (bar) bar->ShowFigures(tracker.figures());
            }
            break;
          case WM_TRANSFER_ITEM: {
            const DownloadContext::Song song = context.SongNumbered(m.wparam);
            if (view) view->SetText(IDC_DOWNLOAD_TEXT, TransferItemText(m.wparam, m.lparam, song.name));
            tracker.Item(m.wparam, m.lparam, song.name, song.block);
            if (bar) bar->ShowFigures(tracker.figures());
            break;
          }
          case WM_DOCK_STATUS:
            if (m.wparam == static_cast<uint32_t>(dock::DOCK_EVENT_DEVICE_GONE) ||
                m.wparam == static_cast<uint32_t>(dock::DOCK_EVENT_WATCH_REMOVED))
              state.transfer_status = kTransferFailed;
            break;
          case platform::WM_COMMAND:
            // Cancel is the default button, so Enter's command is Cancel as well.
            if (m.wparam == static_cast<uint32_t>(platform::IDCANCEL) || m.wparam == static_cast<uint32_t>(platform::IDOK))
              platform::EndDialog(self, platform::IDCANCEL);
            break;
          case platform::WM_KEYDOWN:
            if (m.wparam == platform::VK_ESCAPE || m.wparam == platform::VK_RETURN) platform::EndDialog(self, platform::IDCANCEL);
            break;
          case platform::WM_DESTROY:
            if (view) {
              view->StopAnimation(IDC_DOWNLOAD_ANIMATION);
              view->Close();
            }
            state.download_dialog_window = 0;
            break;
          default:
            break;
        }
      },
      parent);

  if (result != platform::IDOK) {
    context.dialog.cancel_flag = 1;
    // The thread stops before its next chunk; the transfer status means nothing until it has.
    if (thread.joinable())
      while (download_done.load() == 0) platform::Sleep(kDownloadDoneWaitMs);
  }
  if (thread.joinable()) thread.join();
  // A song begun after the dialog closed names the closed dialog; nothing may post to it.
  state.download_dialog_window = 0;

  const uint32_t status = state.transfer_status.load();
  if (status != kTransferOk) {
    if (status == kTransferNoSourceFile && !state.source_problem.empty())
      ShowCardErrorText(std::string(CardMessage(kMsgNoSongData)) + "\r\n" + state.source_problem, kMsgNoSongData);
    else
      ShowCardError(status == kTransferNoSourceFile ? kMsgNoSongData : kMsgWriteFailed);
    return status;
  }
  return result == platform::IDOK ? kDownloadComplete : kDownloadCancelled;
}

uint32_t RunWorkInDownloadDialog(platform::WindowHandle parent, const std::string& text,
                                 const std::function<bool(const WorkProgress&)>& work) {
  std::unique_ptr<DialogView> view = MakeDialogView();
  DownloadDialogView* bar = dynamic_cast<DownloadDialogView*>(view.get());
  std::atomic<platform::WindowHandle> self{0};
  std::atomic<uint32_t> cancelled{0};
  std::atomic<bool> succeeded{false};
  std::thread thread;
  const auto run = [&] {
    uint32_t shown = 0;
    const WorkProgress progress = [&](uint64_t done, uint64_t total) {
      if (total != 0) {
        const auto position = static_cast<uint32_t>(std::min<uint64_t>(done, total) * kWorkProgressRange / total);
        if (position != shown) {
          shown = position;
          platform::PostMessage(self.load(), WM_TRANSFER_PROGRESS, 1, position);
        }
      }
      return cancelled.load() == 0;
    };
    succeeded = work(progress);
    if (cancelled.load() == 0) platform::EndDialog(self.load(), platform::IDOK);
  };

  const int32_t result = platform::RunDialog(
      [&](const platform::Message& m) {
        switch (m.message) {
          case platform::WM_INITDIALOG:
            self = m.window;
            if (view) {
              view->Open(m.window, parent, DownloadDialogTemplate());
              view->PlayAnimation(IDC_DOWNLOAD_ANIMATION, IDR_DOWNLOAD_CLIP);
              view->SetText(IDC_DOWNLOAD_TEXT, text);
            }
            if (bar) bar->SetProgressRange(IDC_DOWNLOAD_PROGRESS, kWorkProgressRange);
            break;
          case platform::WM_SHOWWINDOW:
            if (m.wparam != 0) {
              if (!thread.joinable()) thread = std::thread(run);
            } else if (view) {
              view->StopAnimation(IDC_DOWNLOAD_ANIMATION);
            }
            break;
          case WM_TRANSFER_PROGRESS:
            if (bar && m.wparam != 0) bar->SetProgressPosition(IDC_DOWNLOAD_PROGRESS, m.lparam);
            break;
          case platform::WM_COMMAND:
            if (m.wparam == static_cast<uint32_t>(platform::IDCANCEL) || m.wparam == static_cast<uint32_t>(platform::IDOK))
              platform::EndDialog(m.window, platform::IDCANCEL);
            break;
          case platform::WM_KEYDOWN:
            if (m.wparam == platform::VK_ESCAPE || m.wparam == platform::VK_RETURN)
              platform::EndDialog(m.window, platform::IDCANCEL);
            break;
          case platform::WM_DESTROY:
            if (view) {
              view->StopAnimation(IDC_DOWNLOAD_ANIMATION);
              view->Close();
            }
            break;
          default:
            break;
        }
      },
      parent);
  if (result != platform::IDOK) cancelled = 1;
  if (!thread.joinable()) return 0;  // the dialog never showed: nothing was done
  thread.join();
  if (cancelled.load() != 0) return kDownloadCancelled;
  return succeeded.load() ? kDownloadComplete : 0;
}

DialogViewSwitch::DialogViewSwitch(MakeDownloadView make_download, MakeDialogView make_other)
    : make_download_(std::move(make_download)), make_other_(std::move(make_other)) {}

void DialogViewSwitch::Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& t) {
  download_ = nullptr;
  if (t.id == IDD_DOWNLOAD) {
    auto download = make_download_();
    download_ = download.get();
    view_ = std::move(download);
  } else {
    view_ = make_other_();
  }
  if (view_) view_->Open(dialog, parent, t);
}

void DialogViewSwitch::PlayAnimation(int control, int clip) {
  if (view_) view_->PlayAnimation(control, clip);
}
void DialogViewSwitch::StopAnimation(int control) {
  if (view_) view_->StopAnimation(control);
}
void DialogViewSwitch::SetText(int control, const std::string& text) {
  if (view_) view_->SetText(control, text);
}
void DialogViewSwitch::SetProgressRange(int control, uint32_t range) {
  if (download_) download_->SetProgressRange(control, range);
}
void DialogViewSwitch::SetProgressPosition(int control, uint32_t position) {
  if (download_) download_->SetProgressPosition(control, position);
}
void DialogViewSwitch::ShowFigures(const TransferFigures& figures) {
  if (download_) download_->ShowFigures(figures);
}
void DialogViewSwitch::Close() {
  if (view_) view_->Close();
}

}  // namespace cardlib
