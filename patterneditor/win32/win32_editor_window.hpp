#pragma once
// The editor window as a native Win32 window, for zolpose.exe (Debian has no Qt for MinGW):
// draws the core's canvas with GDI, places the controls from the dialog layout, and forwards
// mouse, buttons, menu, palette and timer to the core. No rule of the editor lives here. Its
// timer is a window timer of the platform's message loop (platform/win32/face).
#include "platform/win32/face/win32_face.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "patterneditor/core/editor.hpp"
#include "patterneditor/core/editor_commands.hpp"

namespace pattern::win32 {

// The about box's controls.
inline constexpr int kAboutPictureControl = 1000;
inline constexpr int kAboutNameControl = 1001;
inline constexpr int kAboutLabelControl = 1002;
inline constexpr int kAboutVersionControl = 1003;

inline constexpr char kEditorClass[] = "ZolposeEditor";
inline constexpr char kPaletteClass[] = "ZolposePalette";

struct Win32WindowOptions {
  EditorFolders folders;
  // Stand-ins for tests; the system's boxes and dialogs when left empty.
  platform::MessageBoxPort* messages = nullptr;
  FileDialogPort* dialogs = nullptr;
};

class GdiCanvas;

class Win32EditorWindow final : public EditorView, public TimerPort {
 public:
  explicit Win32EditorWindow(Win32WindowOptions options);
  ~Win32EditorWindow() override;
  Win32EditorWindow(const Win32EditorWindow&) = delete;
  Win32EditorWindow& operator=(const Win32EditorWindow&) = delete;

  // Shows the window (and with it the palette, beside it).
  void Show();
  // Runs the about box modally.
  void ShowAbout();

  Editor& editor() { return *editor_; }
  const EditorLayout& editor_layout() const { return layout_; }
  HWND window() const { return window_; }
  HWND palette() const { return palette_; }
  HWND tooltips() const { return tooltips_; }
  HWND button(int id) const;
  HWND palette_button(int control) const;
  // The image number a palette button shows, 0 for none.
  int palette_image(int control) const;
  // A pixel of the canvas the core drew on (client coordinates).
  Rgb CanvasPixel(Point p) const;
  bool closed() const { return editor_->closed(); }

  // EditorView
  void SetCaption(std::string_view caption) override;
  void SetPaletteImage(int control, int image) override;
  void CaptureMouse() override;
  void ReleaseMouse() override;
  void CloseEditor() override;
  // TimerPort
  uint32_t StartTimer(uint32_t id, uint32_t period_ms) override;
  void KillTimer(uint32_t id) override;

 private:
  static LRESULT CALLBACK EditorProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PaletteProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnEditorMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Paint();
  void MakeControls();
  void MakePalette();
  void AddTooltip(HWND control, const char* text);
  HBITMAP Picture(int image);

  EditorLayout layout_;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HWND window_ = nullptr;
  HWND palette_ = nullptr;
  HWND tooltips_ = nullptr;
  RECT window_rect_{};
  std::unique_ptr<GdiCanvas> canvas_;
  std::unique_ptr<platform::MessageBoxPort> own_messages_;
  std::unique_ptr<FileDialogPort> own_dialogs_;
  std::unique_ptr<Editor> editor_;
  std::map<int, HWND> buttons_;
  std::map<int, HWND> palette_buttons_;
  std::map<int, int> palette_images_;
  std::map<int, HBITMAP> pictures_;
  // The preview's timer: a window timer of the thread's message loop.
  std::unique_ptr<platform::MessageWindow> timer_window_;
};

}  // namespace pattern::win32
