#pragma once
// The command line's view of the library's dialogs: on a terminal one line that a spinner keeps
// alive while the dialog's animation plays, with the dialog's text beside it, cleared when the
// dialog closes; elsewhere (a pipe, a log) the text once as a plain line.
#include <iosfwd>
#include <memory>
#include <string>

#include "cardlib/dialogs/dialog_view.hpp"

namespace cardlib {

inline constexpr uint32_t kSpinnerTimerId = 1;
inline constexpr uint32_t kSpinnerStepMs = 125;

class TerminalDialogView final : public DialogView {
 public:
  TerminalDialogView(std::ostream& out, bool terminal);
  ~TerminalDialogView() override;

  void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& dialog_template) override;
  void PlayAnimation(int control, int clip) override;
  void StopAnimation(int control) override;
  void SetText(int control, const std::string& text) override;
  void Close() override;

 private:
  void Draw();

  std::ostream& out_;
  const bool terminal_;
  std::string text_;
  int text_control_ = 0;
  size_t frame_ = 0;
  bool drawn_ = false;
  std::unique_ptr<platform::MessageWindow> ticker_;  // its timer turns the spinner
};

// A factory for SetDialogViewFactory.
DialogViewFactory TerminalDialogViews(std::ostream& out, bool terminal);

}  // namespace cardlib
