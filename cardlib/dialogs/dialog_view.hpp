#pragma once
// The card library's dialogs are controllers on the platform's window messages; what the user
// sees of them is a view, chosen by the program that hosts the library (a Qt window, a line on
// the terminal, nothing at all in a test). A dialog tells its view what to show from its template
// and when its animation plays; the view never decides anything.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_messages.hpp"

namespace cardlib {

enum class DialogControlKind { Animation, StaticText, ProgressBar, PushButton, Icon };

// Positions and sizes are in dialog units of the template's font.
struct DialogControl {
  int id = 0;
  DialogControlKind kind = DialogControlKind::StaticText;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;  // static text and buttons
  int resource = 0;  // the clip of an animation, the icon of an icon
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int x = 0, y = 0, width = 0, height = 0;
  std::string font = "Arial";
  int point_size = 9;
  bool system_menu = false;
  // The library's dialogs paint black with white text.
  uint32_t background_rgb = 0x000000;
  uint32_t text_rgb = 0xFFFFFF;
  std::vector<DialogControl> controls;

  const DialogControl* Control(int control_id) const;
};

class DialogView {
 public:
  virtual ~DialogView() = default;
  // The dialog is being initialised; the view shows it (owned by `parent`, when given).
  virtual void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& dialog_template) = 0;
  // The animation control plays `clip` from its first to its last frame, over and over.
  virtual void PlayAnimation(int control, int clip) = 0;
  virtual void StopAnimation(int control) = 0;
  virtual void SetText(int control, const std::string& text) = 0;
  // The dialog is being destroyed.
  virtual void Close() = 0;
};

// Makes a view for each dialog run; null stands for no view.
using DialogViewFactory = std::function<std::unique_ptr<DialogView>()>;
// The process's choice; none (the default) shows nothing.
void SetDialogViewFactory(DialogViewFactory factory);
std::unique_ptr<DialogView> MakeDialogView();

}  // namespace cardlib
