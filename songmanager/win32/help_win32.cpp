#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "songmanager/win32/help_win32.hpp"

#include <system_error>

#include "platform/loadable_module.hpp"
#include "platform/win32/undefine_sdk_names.hpp"
#include "platform/message_box.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/songlist/manager_texts.hpp"

namespace songmanager::win32 {

std::filesystem::path InstalledManual() { return platform::FolderOfRunningProgram() / "help" / "zolsync.html"; }

bool OpenHelp(HWND owner, const std::filesystem::path& manual) {
  std::error_code ec;
  if (manual.empty() || !std::filesystem::is_regular_file(manual, ec)) {
    platform::ShowMessageBox(kHelpMissingText + manual.string(), kErrorCaption, platform::MessageIcon::Error);
    return false;
  }
  const std::wstring file = manual.wstring();
  const std::wstring folder = manual.parent_path().wstring();
  // The shell's handlers may be COM objects: the apartment they expect, kept where the thread
  // has one already.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The shell answers a number above 32 when a program took the file; else why none did.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(owner, L"open", file.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (result > 32) return true;
  platform::ShowMessageBox(kHelpNoOpenerText + manual.string(), kErrorCaption, platform::MessageIcon::Error);
  return false;
}

}  // namespace songmanager::win32
