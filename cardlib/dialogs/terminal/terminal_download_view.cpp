#include "cardlib/dialogs/terminal/terminal_download_view.hpp"

#include <cstdio>
#include <ostream>

#include "cardlib/dialogs/terminal/terminal_dialog_view.hpp"

namespace cardlib {
namespace {

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Clock(uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}


}  // namespace

std::string TerminalDownloadLine(const TransferFigures& f) {
  const double fraction = f.run_bytes == 0 ? 0.0 : static_cast<double>(f.run_done) / static_cast<double>(f.run_bytes);
  const size_t filled = static_cast<size_t>(fraction * kTerminalBarWidth + 0.5);
  std::string line = "[" + std::string(filled, '#') + std::string(kTerminalBarWidth - filled, '-') + "] ";
  line += "song " + std::to_string(f.song) + "/" + std::to_string(f.songs) + " " + BaseName(f.name) + "  ";
  line += Megabytes(f.run_done) + "/" + Megabytes(f.run_bytes) + " MiB";
  if (f.elapsed_ms > 0 && f.run_done > 0) {
    const double rate = static_cast<double>(f.run_done) * 1000.0 / static_cast<double>(f.elapsed_ms);  // bytes/s
    char text[32];
    std::snprintf(text, sizeof text, "  %.0f KiB/s", rate / 1024.0);
    line += text;
    line += "  " + Clock(static_cast<uint64_t>(static_cast<double>(f.run_bytes - f.run_done) / rate + 0.5)) + " left";
  } else {
    line += "  --:-- left";
  }
  return line;
}

TerminalDownloadView::TerminalDownloadView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

TerminalDownloadView::~TerminalDownloadView() = default;

void TerminalDownloadView::Open(platform::WindowHandle dialog, platform::WindowHandle, const DialogTemplate&) {
  // The key presses the dialog's Cancel button; the handle alone is kept, and a post to a dialog
  // that has gone fails harmlessly.
  interrupt_.emplace([dialog] {
    platform::PostMessage(dialog, platform::WM_COMMAND, static_cast<uint32_t>(platform::IDCANCEL), 0);
  });
}

void TerminalDownloadView::PlayAnimation(int, int) {}
void TerminalDownloadView::StopAnimation(int) {}
void TerminalDownloadView::SetText(int, const std::string&) {}  // the figures carry the same
void TerminalDownloadView::SetProgressRange(int, uint32_t) {}
void TerminalDownloadView::SetProgressPosition(int, uint32_t) {}

void TerminalDownloadView::ShowFigures(const TransferFigures& figures) {
  figures_ = figures;
  if (terminal_) {
    Draw();
  } else if (figures.song != announced_song_) {
    announced_song_ = figures.song;
    out_ << "song " << figures.song << "/" << figures.songs << ": " << figures.name << " (" << figures.song_bytes
         << " bytes)\n"
         << std::flush;
  }
}

void TerminalDownloadView::Close() {
  interrupt_.reset();
  if (terminal_ && drawn_) out_ << "\r\x1b[2K" << std::flush;
  drawn_ = false;
}

void TerminalDownloadView::Draw() {
  out_ << "\r\x1b[2K" << TerminalDownloadLine(figures_) << std::flush;
  drawn_ = true;
}

DialogViewFactory TerminalLibraryViews(std::ostream& out, bool terminal) {
  return [&out, terminal]() -> std::unique_ptr<DialogView> {
    return std::make_unique<DialogViewSwitch>(
        [&out, terminal] { return std::make_unique<TerminalDownloadView>(out, terminal); },
        [&out, terminal] { return std::make_unique<TerminalDialogView>(out, terminal); });
  };
}

}  // namespace cardlib
