// The system's headers first: their macros of the platform's names go with the undefining after.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "songmanager/win32/watch_menus_win32.hpp"

#include <system_error>
#include <vector>

#include "platform/win32/face/win32_face.hpp"
#include "songmanager/songlist/song_manager.hpp"

namespace songmanager::win32 {
namespace {

constexpr UINT kInitDialog = 0x0110, kCommand = 0x0111;
constexpr ULONGLONG kShowAfterMs = 300;
constexpr UINT kSetRange32 = 0x0400 + 6, kSetPosition = 0x0400 + 2;  // PBM_SETRANGE32, PBM_SETPOS

HMENU MakeMenu(const std::vector<WatchMenuEntry>& entries) {
  HMENU menu = ::CreatePopupMenu();
  for (const WatchMenuEntry& e : entries) {
    if (e.separator_before) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(e.command),
                  platform::win32::Utf16(e.text).c_str());
  }
  return menu;
}

std::filesystem::path KnownFolder(int which) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, which, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

std::vector<WORD> ProgressTemplate() {
  platform::win32::DialogTemplateWriter out(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER, kProductName, 0, 0,
                                            210, 62, "MS Shell Dlg", 8);
  out.Add(out.kStaticClass, WatchMenusWin32::kProgressText, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX |
          SS_PATHELLIPSIS, 7, 7, 196, 10, "");
  out.Add(PROGRESS_CLASSA, WatchMenusWin32::kProgressBar, WS_CHILD | WS_VISIBLE, 7, 22, 196, 10, "");
  out.Add(out.kButtonClass, WatchMenusWin32::kProgressCancel, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
          80, 40, 50, 14, "Cancel");
  return out.words();
}

}  // namespace

std::filesystem::path SaveStartFolder() {
  std::error_code ec;
  const std::filesystem::path music = KnownFolder(CSIDL_MYMUSIC);
  if (!music.empty() && std::filesystem::is_directory(music, ec)) return music;
  return KnownFolder(CSIDL_PROFILE);
}

WatchMenusWin32::WatchMenusWin32(HWND owner, SongManager& core) : owner_(owner), core_(core) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  choose_folder_ = [this] { return platform::win32::ChooseFolder(owner_, kSaveToPcText, SaveStartFolder()); };
}

WatchMenusWin32::~WatchMenusWin32() { ProgressFinished(); }

HMENU WatchMenusWin32::MakeSongMenu() const { return MakeMenu(SongMenuEntries(core_)); }

HMENU WatchMenusWin32::MakeTreeMenu(const TreeItem* item) const { return MakeMenu(TreeMenuEntries(core_, item)); }

int WatchMenusWin32::Show(HMENU menu, POINT screen) {
  // The owner in front, so that a click elsewhere closes the menu.
  if (owner_ != nullptr) ::SetForegroundWindow(owner_);
  const BOOL chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y, 0,
                                       owner_, nullptr);
  ::DestroyMenu(menu);
  return static_cast<int>(chosen);
}

int WatchMenusWin32::ShowSongMenu(POINT screen) {
  const int command = Show(MakeSongMenu(), screen);
  if (command != 0) RunWatchMenuCommand(core_, static_cast<WatchMenuCommand>(command), nullptr, choose_folder_);
  return command;
}

int WatchMenusWin32::ShowTreeMenu(POINT screen, TreeItemId item) {
  const int command = Show(MakeTreeMenu(core_.tree().item(item)), screen);
  if (command != 0)
    RunWatchMenuCommand(core_, static_cast<WatchMenuCommand>(command), core_.tree().item(item), choose_folder_);
  return command;
}

bool WatchMenusWin32::Progress(const std::string& label, uint64_t done, uint64_t total) {
  if (progress_ == nullptr) {
    const std::vector<WORD> words = ProgressTemplate();
    progress_ = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), owner_,
                                             &ProgressProcedure, reinterpret_cast<LPARAM>(this));
    if (progress_ == nullptr) return !cancelled_;
    ::SendDlgItemMessageW(progress_, kProgressBar, kSetRange32, 0, 1000);
    progress_since_ = ::GetTickCount64();
    cancelled_ = false;
    // Window-modal: the owner takes no input while its work runs.
    owner_was_enabled_ = owner_ != nullptr && !::EnableWindow(owner_, FALSE);
  }
  ::SetDlgItemTextW(progress_, kProgressText, platform::win32::Utf16(label).c_str());
  const WPARAM position = total == 0 ? 1000 : static_cast<WPARAM>(std::min<uint64_t>(done, total) * 1000 / total);
  ::SendDlgItemMessageW(progress_, kProgressBar, kSetPosition, position, 0);
  if (!::IsWindowVisible(progress_) && ::GetTickCount64() - progress_since_ >= kShowAfterMs)
    ::ShowWindow(progress_, SW_SHOW);
  // What came meanwhile: a click on Cancel, painting, the platform's posted messages.
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // For the loop outside, which ends on it; the work stops too.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      cancelled_ = true;
      break;
    }
    if (progress_ != nullptr && ::IsDialogMessageW(progress_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return !cancelled_;
}

void WatchMenusWin32::ProgressFinished() {
  if (progress_ == nullptr) return;
  // The owner first, so that it, not another program, is activated when the dialog goes.
  if (owner_was_enabled_) ::EnableWindow(owner_, TRUE);
  owner_was_enabled_ = false;
  ::DestroyWindow(progress_);
  progress_ = nullptr;
  cancelled_ = false;
}

INT_PTR CALLBACK WatchMenusWin32::ProgressProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kInitDialog) {
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
    return TRUE;
  }
  auto* self = reinterpret_cast<WatchMenusWin32*>(::GetWindowLongPtrW(window, DWLP_USER));
  if (self != nullptr && message == kCommand && LOWORD(wparam) == kProgressCancel) {
    self->cancelled_ = true;
    ::EnableWindow(::GetDlgItem(window, kProgressCancel), FALSE);
    ::SetDlgItemTextW(window, kProgressText, platform::win32::Utf16(kStoppedText).c_str());
    return TRUE;
  }
  return FALSE;
}

}  // namespace songmanager::win32
