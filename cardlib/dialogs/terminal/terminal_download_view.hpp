#pragma once
// The command line's view of the download dialog. On a terminal one line: a bar over the bytes of
// the whole run, song m of t with its file name, bytes written, rate and time left, fitted to the
// terminal's width as it is at each redraw (a line that wrapped would scroll at every redraw),
// and redrawn at most about ten times a second. Elsewhere one plain line per song. Ctrl+C while
// the dialog is open presses its Cancel button.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cardlib/dialogs/download_dialog.hpp"
#include "platform/terminal.hpp"

namespace cardlib {

inline constexpr size_t kTerminalBarWidth = 24;
// The least time between two redraws of the line; a new song and the last bytes are drawn at once.
inline constexpr uint64_t kTerminalRedrawMs = 100;

class TerminalDownloadView final : public DownloadDialogView {
 public:
  TerminalDownloadView(std::ostream& out, bool terminal);
  ~TerminalDownloadView() override;

  void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& dialog_template) override;
  void PlayAnimation(int control, int clip) override;
  void StopAnimation(int control) override;
  void SetText(int control, const std::string& text) override;
  void SetProgressRange(int control, uint32_t range) override;
  void SetProgressPosition(int control, uint32_t position) override;
  void ShowFigures(const TransferFigures& figures) override;
  void Close() override;

 private:
  void Draw();

  std::ostream& out_;
  const bool terminal_;
  TransferFigures figures_;
  uint32_t announced_song_ = 0;  // the last song given its own line off the terminal
  bool drawn_ = false;
  std::optional<platform::InterruptKeyScope> interrupt_;
  uint64_t drawn_at_ = 0;  // platform::TickCount64() of the last redraw
};

// The line a terminal shows for these figures (no control codes), in fewer cells than `columns`
// (the last column left free, where a terminal would wrap): the file name is shortened first,
// then the rate and the bar are left out. 0: no limit.
std::string TerminalDownloadLine(const TransferFigures& figures, unsigned columns = 0);

// The command line's views of every library dialog: the download dialog gets its progress line,
// the others TerminalDialogView's.
DialogViewFactory TerminalLibraryViews(std::ostream& out, bool terminal);

}  // namespace cardlib
