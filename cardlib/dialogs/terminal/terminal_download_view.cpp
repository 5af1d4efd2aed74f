#include "cardlib/dialogs/terminal/terminal_download_view.hpp"

#include <cstdio>
#include <ostream>

#include "cardlib/dialogs/terminal/terminal_dialog_view.hpp"
#include "platform/clock.hpp"
#include "platform/display_cells.hpp"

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

std::string TerminalDownloadLine(const TransferFigures& f, unsigned columns) {
  const double fraction = f.run_bytes == 0 ? 0.0 : static_cast<double>(f.run_done) / static_cast<double>(f.run_bytes);
  const size_t filled = static_cast<size_t>(fraction * kTerminalBarWidth + 0.5);
  std::string bar = "[" + std::string(filled, '#') + std::string(kTerminalBarWidth - filled, '-') + "] ";
  const std::string song = "song " + std::to_string(f.song) + "/" + std::to_string(f.songs) + " ";
  std::string name = BaseName(f.name);
  const std::string bytes = "  " + Megabytes(f.run_done) + "/" + Megabytes(f.run_bytes) + " MiB";
  std::string rate, left = "  --:-- left";
  if (f.elapsed_ms > 0 && f.run_done > 0) {
    const double per_second = static_cast<double>(f.run_done) * 1000.0 / static_cast<double>(f.elapsed_ms);
    char text[32];
    std::snprintf(text, sizeof text, "  %.0f KiB/s", per_second / 1024.0);
    rate = text;
    left = "  " + Clock(static_cast<uint64_t>(static_cast<double>(f.run_bytes - f.run_done) / per_second + 0.5)) + " left";
  }
  const auto line = [&] { return bar + song + name + bytes + rate + left; };
  if (columns == 0) return line();
  const size_t room = columns - 1;
  const auto fixed = [&] { return platform::DisplayCells(bar + song + bytes + rate + left); };
  // The name gives way first, down to a few cells; then the rate, then the bar.
  constexpr size_t kLeastName = 12;
  if (fixed() + kLeastName > room && !rate.empty()) rate.clear();
  if (fixed() + kLeastName > room) bar.clear();
  name = platform::FitToCells(name, room > fixed() ? room - fixed() : 0);
  return platform::FitToCells(line(), room);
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
  const bool new_song = figures.song != figures_.song || !drawn_;
  figures_ = figures;
  if (terminal_) {
    // A line redrawn for every piece written costs more than the piece, and flickers.
    const uint64_t now = platform::TickCount64();
    if (new_song || figures.run_done >= figures.run_bytes || now - drawn_at_ >= kTerminalRedrawMs) {
      drawn_at_ = now;
      Draw();
    }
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
  out_ << "\r\x1b[2K" << TerminalDownloadLine(figures_, platform::TerminalColumns()) << std::flush;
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
