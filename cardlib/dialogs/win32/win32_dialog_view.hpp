#pragma once
// The card library's dialogs drawn as Win32 dialogs, without a host toolkit: each dialog's
// template (dialog units of its font) becomes an in-memory dialog template of the system's, shown
// modeless while the library's own modal loop runs on the Win32 message pump
// (platform/win32/face). Static texts, the progress bar (the common controls' own), the push
// buttons and the icons are the system's controls; the animation is drawn with GDI on a timer.
// The library's dialogs paint black with white text, as their templates say.
//
// What the user does goes back to the controller as its messages: a button's click is a posted
// WM_COMMAND with the button's id, the close box WM_COMMAND (IDCANCEL), Escape and Enter posted
// WM_KEYDOWN (VK_ESCAPE, VK_RETURN). The view never ends a dialog itself.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/undefine_sdk_names.hpp"
#undef PostMessage
#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/dialogs/win32/win32_dialog_views.hpp"

namespace cardlib::win32 {

// The template as the system's DLGTEMPLATE and its items, 32-bit aligned as the system reads it.
std::vector<WORD> SystemDialogTemplate(const DialogTemplate& t);

class Win32DialogView final : public DownloadDialogView {
 public:
  Win32DialogView();
  ~Win32DialogView() override;

  void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& t) override;
  void PlayAnimation(int control, int clip) override;
  void StopAnimation(int control) override;
  void SetText(int control, const std::string& text) override;
  void SetProgressRange(int control, uint32_t range) override;
  void SetProgressPosition(int control, uint32_t position) override;
  void ShowFigures(const TransferFigures&) override {}
  void Close() override;

  // The system's window of the dialog while it is open; null otherwise.
  HWND window() const { return window_; }

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK KeyFilter(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR self);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void DrawAnimation(const DRAWITEMSTRUCT& item) const;

  platform::WindowHandle dialog_ = 0;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  COLORREF text_ = RGB(255, 255, 255);
  COLORREF back_ = RGB(0, 0, 0);
  std::vector<int> animations_;  // the animation controls that play
  int frame_ = 0;
};

}  // namespace cardlib::win32
