#include "cardlib/dialogs/terminal/terminal_dialog_view.hpp"

#include <ostream>

namespace cardlib {
namespace {
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
}  // namespace

TerminalDialogView::TerminalDialogView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

TerminalDialogView::~TerminalDialogView() = default;

void TerminalDialogView::Open(platform::WindowHandle, platform::WindowHandle, const DialogTemplate& dialog_template) {
  for (const auto& control : dialog_template.controls) {
    if (control.kind == DialogControlKind::StaticText) {
      text_control_ = control.id;
      text_ = control.text;
      break;
    }
  }
  if (!terminal_) {
    if (!text_.empty()) out_ << text_ << "\n" << std::flush;
    return;
  }
  Draw();
}

void TerminalDialogView::PlayAnimation(int, int) {
  if (!terminal_ || ticker_) return;
  ticker_ = std::make_unique<platform::MessageWindow>([this](const platform::Message& m) {
    if (m.message == platform::WM_TIMER && m.wparam == kSpinnerTimerId) {
      ++frame_;
      Draw();
    }
  });
  platform::SetTimer(ticker_->handle(), kSpinnerTimerId, kSpinnerStepMs);
}

void TerminalDialogView::StopAnimation(int) { ticker_.reset(); }

void TerminalDialogView::SetText(int control, const std::string& text) {
  if (control != text_control_ || text == text_) return;
  text_ = text;
  if (!terminal_) {
    out_ << text_ << "\n" << std::flush;
    return;
  }
  Draw();
}

void TerminalDialogView::Close() {
  ticker_.reset();
  if (terminal_ && drawn_) out_ << "\r\x1b[2K" << std::flush;
  drawn_ = false;
}

void TerminalDialogView::Draw() {
  out_ << "\r\x1b[2K" << kSpinner[frame_ % sizeof kSpinner] << ' ' << text_ << std::flush;
  drawn_ = true;
}

DialogViewFactory TerminalDialogViews(std::ostream& out, bool terminal) {
  return [&out, terminal]() -> std::unique_ptr<DialogView> { return std::make_unique<TerminalDialogView>(out, terminal); };
}

}  // namespace cardlib
