#pragma once
// zolsync's about box as a Win32 dialog: built from the box's template (dialog units of Arial 12,
// songmanager/settings/about_box_model.hpp), no title bar, the static texts green on black, the
// program's, the card library's and the dock driver's "FileVersion" texts read from their
// version resources ("---" where there is none). Dragged by any point of its background (every
// hit test of the box itself answers "caption"); OK, END, Enter and Escape close it.
//
// Wiring (the KAVRO button, the logo): `ShowAboutBox(main_window)`, or with the files named:
//   songmanager::win32::AboutBoxWin32 box(files);  box.Run(owner);
// Run is modal (the owner is disabled meanwhile) and runs the system's dialog loop, which
// delivers the platform's posted messages too (platform/win32/face).
#include <windows.h>

#include "songmanager/settings/about_box_model.hpp"

namespace songmanager::win32 {

// The running program, zolcard.dll beside it, and the system's dock driver.
AboutFiles InstalledAboutFiles();

class AboutBoxWin32 {
 public:
  explicit AboutBoxWin32(AboutFiles files = InstalledAboutFiles());
  ~AboutBoxWin32();
  AboutBoxWin32(const AboutBoxWin32&) = delete;
  AboutBoxWin32& operator=(const AboutBoxWin32&) = delete;

  // Shows the box over `owner` (may be null) until it is closed; the control that closed it
  // (kAboutOkButton, kAboutEndButton, or IDCANCEL for Escape and Alt+F4); -1 when it could not
  // be shown.
  int Run(HWND owner);
  // The box's window while Run runs; null otherwise.
  HWND window() const { return window_; }
  const AboutVersions& versions() const { return versions_; }

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Place();
  void Draw(const DRAWITEMSTRUCT& item) const;

  AboutVersions versions_;
  HWND window_ = nullptr;
  HBRUSH black_ = nullptr;
  HBRUSH face_ = nullptr;
};

// The box over `owner` with the installed files.
void ShowAboutBox(HWND owner);

}  // namespace songmanager::win32
