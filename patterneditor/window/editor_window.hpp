#pragma once
// The editor window: draws the core's canvas, places the controls from the dialog layout and
// forwards mouse, buttons, menu and timer to the core. No rule of the editor lives here. Its
// timer is a window timer, so the thread's message loop must run over Qt (platform/qt).
#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <map>
#include <memory>

#include "patterneditor/core/editor.hpp"
#include "patterneditor/core/editor_commands.hpp"
#include "patterneditor/core/raster_canvas.hpp"
#include "platform/window_messages.hpp"

namespace pattern::window {

class ToolPalette;
class EditorCanvas;

struct WindowOptions {
  EditorFolders folders;
  // Stand-ins for tests; Qt's own boxes and dialogs when left empty.
  platform::MessageBoxPort* messages = nullptr;
  FileDialogPort* dialogs = nullptr;
};

class EditorWindow final : public QDialog, public EditorView, public TimerPort {
 public:
  explicit EditorWindow(WindowOptions options);
  ~EditorWindow() override;

  Editor& editor() { return *editor_; }
  const EditorLayout& editor_layout() const { return layout_; }
  const RasterCanvas& raster() const { return *raster_; }
  QWidget* canvas() const;
  QPushButton* button(int id) const;
  QAction* action(int command) const;
  ToolPalette* tool_palette() const { return palette_; }
  void ShowAbout();
  void Refresh();

  // EditorView
  void SetCaption(std::string_view caption) override;
  void SetPaletteImage(int control, int image) override;
  void CaptureMouse() override;
  void ReleaseMouse() override;
  void CloseEditor() override;
  // TimerPort
  uint32_t StartTimer(uint32_t id, uint32_t period_ms) override;
  void KillTimer(uint32_t id) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void BuildMenu();
  void Run(int command);

  EditorLayout layout_;
  std::unique_ptr<RasterCanvas> raster_;
  std::unique_ptr<platform::MessageBoxPort> own_messages_;
  std::unique_ptr<FileDialogPort> own_dialogs_;
  std::unique_ptr<Editor> editor_;
  EditorCanvas* canvas_ = nullptr;
  ToolPalette* palette_ = nullptr;
  std::map<int, QPushButton*> buttons_;
  std::map<int, QAction*> actions_;
  QPoint window_position_;
  // The preview's timer: a window timer of the GUI thread's message loop.
  std::unique_ptr<platform::MessageWindow> timer_window_;
};

}  // namespace pattern::window
