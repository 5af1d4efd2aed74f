#include <windows.h>

#include "songmanager/win32/single_instance_win32.hpp"

#include <cstdio>

#include "songmanager/songlist/manager_texts.hpp"

namespace songmanager::win32 {
namespace {

std::wstring Tame(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    out += (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ? c : L'_';
  return out;
}

std::wstring CurrentUser() {
  wchar_t name[257] = {};
  DWORD size = 257;
  return ::GetUserNameW(name, &size) ? std::wstring(name) : std::wstring(L"user");
}

}  // namespace

std::wstring InstanceName(const std::filesystem::path& settings_folder, const std::wstring& user) {
  // One folder however it is spelt: made full, its separators the system's, its case folded.
  std::wstring folder = std::filesystem::absolute(settings_folder).lexically_normal().wstring();
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (!folder.empty()) ::CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : folder) {
    hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return L"Local\\zolsync-" + Tame(user) + L"-" + hex;
}

SingleInstanceWin32::SingleInstanceWin32(const std::filesystem::path& settings_folder) {
  const std::wstring name = InstanceName(settings_folder, CurrentUser());
  mutex_ = ::CreateMutexW(nullptr, FALSE, name.c_str());
  mapping_ = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                  (name + L"-window").c_str());
  if (mapping_ != nullptr)
    window_ = static_cast<volatile LONG*>(::MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
  if (mutex_ == nullptr) {
    first_ = true;  // nothing to tell by: run, rather than refuse to
    return;
  }
  // Owned by a running zolsync: a second start. Abandoned: the one before died; this one goes on.
  const DWORD got = ::WaitForSingleObject(mutex_, 0);
  first_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  if (first_ && window_ != nullptr) ::InterlockedExchange(window_, 0);
}

SingleInstanceWin32::~SingleInstanceWin32() {
  if (first_ && window_ != nullptr) ::InterlockedExchange(window_, 0);
  if (window_ != nullptr) ::UnmapViewOfFile(const_cast<LONG*>(window_));
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
  if (mutex_ != nullptr) {
    if (first_) ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
}

void SingleInstanceWin32::SetWindow(HWND window) {
  // Window handles are 32-bit values on every Windows, so one LONG carries them across processes.
  if (first_ && window_ != nullptr)
    ::InterlockedExchange(window_, static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)));
}

bool SingleInstanceWin32::RaiseFirst(DWORD wait_ms) const {
  if (first_ || window_ == nullptr) return false;
  const ULONGLONG until = ::GetTickCount64() + wait_ms;
  HWND window = nullptr;
  for (;;) {
    window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(::InterlockedCompareExchange(window_, 0, 0)));
    if (window != nullptr && ::IsWindow(window)) break;
    if (::GetTickCount64() >= until) return false;
    ::Sleep(50);  // the first is still making its window
  }
  ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(window);
  return true;
}

int EndSecondStart(const SingleInstanceWin32& instance, std::ostream& out) {
  if (instance.RaiseFirst()) out << kRaisedText << "\n";
  else out << kRunningUnraisedText << "\n";
  out.flush();
  return 0;
}

}  // namespace songmanager::win32
