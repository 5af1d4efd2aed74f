#pragma once
// One zolsync.exe per user session and settings folder. The running one owns a named mutex in
// the session's namespace ("Local\"), named after the user and the settings folder, and keeps its
// main window's handle in a small named mapping beside it; a second start of the same user on the
// same settings folder finds the mutex owned, brings that window to the front (restored when
// minimised, made topmost and then not, neither moved nor sized) and ends. Another user, another
// session or another settings folder (ZOLARIA_HOME) runs a zolsync of its own. When the running
// one ends, or dies, its mutex goes with it (an abandoned mutex is taken over), so nothing stale
// stops the next start.
//
// Wiring, at the start of zolsync.exe before the main window:
//   songmanager::win32::SingleInstanceWin32 instance(platform::WindowsFolder());
//   if (!instance.first()) return songmanager::win32::EndSecondStart(instance, std::cerr);
//   ... create the main window ...;  instance.SetWindow(main_window);
#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace songmanager::win32 {

// The objects' name: "Local\zolsync-USER-HASH", HASH of the settings folder as the system
// compares paths (without regard to case).
std::wstring InstanceName(const std::filesystem::path& settings_folder, const std::wstring& user);

class SingleInstanceWin32 {
 public:
  explicit SingleInstanceWin32(const std::filesystem::path& settings_folder);
  ~SingleInstanceWin32();
  SingleInstanceWin32(const SingleInstanceWin32&) = delete;
  SingleInstanceWin32& operator=(const SingleInstanceWin32&) = delete;

  // Whether this is the one zolsync of its user and settings folder.
  bool first() const { return first_; }
  // The first: the window a second start brings forward (null: none yet).
  void SetWindow(HWND window);
  // A second start: brings the first's window to the front, waiting up to `wait_ms` for the
  // first to have made it. True when it came forward.
  bool RaiseFirst(DWORD wait_ms = 5000) const;

 private:
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  volatile LONG* window_ = nullptr;  // the first's main window, in the mapping
  bool first_ = false;
};

// A second start's end: raises the first's window and says so on `out` (the raised text, the
// same as the Linux row's); the exit code, 0.
int EndSecondStart(const SingleInstanceWin32& instance, std::ostream& out);

}  // namespace songmanager::win32
