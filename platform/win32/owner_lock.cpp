#include "platform/owner_lock.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/last_error.hpp"
#include "platform/win32/system.hpp"

// The lock is a byte-range lock far past the holder's text (Windows' locks keep others from
// reading the range they cover), so that another program can read who holds it. fd_ holds the
// handle. A folder is locked by a handle to it that others wanting the lock cannot share.
namespace platform {
namespace {

constexpr DWORD kLockOffsetHigh = 1;  // the lock's byte lies at 4 GiB

std::mutex g_lock;
std::map<std::string, std::weak_ptr<OwnerLock>>& Held() {
  static auto* held = new std::map<std::string, std::weak_ptr<OwnerLock>>;
  return *held;
}

std::string HolderOf(HANDLE file) {
  char text[128] = {};
  const int64_t n = win32::ReadAt(file, 0, text, sizeof text - 1);
  const std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t space = said.rfind(' ');
  if (space == std::string::npos || space == 0) return "another program";
  const long pid = std::strtol(said.c_str() + space + 1, nullptr, 10);
  return pid > 0 ? said.substr(0, space) + ", process " + std::to_string(pid) : "another program";
}

bool DeletePending(HANDLE file) {
  FILE_STANDARD_INFO info{};
  return ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

}  // namespace

std::string ThisProgramName() {
  wchar_t name[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, name, MAX_PATH);
  return length > 0 ? std::filesystem::path(std::wstring(name, length)).stem().string() : std::string("a program");
}

OwnerLock::~OwnerLock() {
  std::lock_guard guard(g_lock);
  HANDLE handle = win32::IntAsHandle(fd_);
  if (file_) {
    // Deleted while still held, so that no other program takes a file about to vanish.
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
  }
  ::CloseHandle(handle);
  Held().erase(path_.string());
}

std::shared_ptr<OwnerLock> OwnerLock::TryTake(const std::filesystem::path& path, std::string& holder,
                                              std::string& error) {
  holder.clear();
  error.clear();
  std::lock_guard guard(g_lock);
  if (auto mine = Held()[path.string()].lock()) return mine;
  for (int attempt = 0; attempt < 8; ++attempt) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, win32::kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == win32::Handle::kInvalid()) {
      error = path.string() + ": the lock file cannot be made: " + win32::ErrorText(::GetLastError());
      return nullptr;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD why = ::GetLastError();
      if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) holder = HolderOf(file);
      else error = path.string() + ": cannot be locked: " + win32::ErrorText(why);
      ::CloseHandle(file);
      return nullptr;
    }
    // Its last holder may have deleted the file between our open and our lock.
    if (DeletePending(file)) {
      ::CloseHandle(file);
      continue;
    }
    const std::string mine = ThisProgramName() + " " + std::to_string(::GetCurrentProcessId()) + "\n";
    LARGE_INTEGER zero{};
    if (::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && ::SetEndOfFile(file))
      (void)win32::WriteAt(file, 0, mine.data(), mine.size());
    std::shared_ptr<OwnerLock> lock(new OwnerLock(path, win32::HandleAsInt(file), true));
    Held()[path.string()] = lock;
    return lock;
  }
  holder = "another program";
  return nullptr;
}

std::shared_ptr<OwnerLock> OwnerLock::TryTakeFolder(const std::filesystem::path& folder, std::string& holder) {
  holder.clear();
  std::lock_guard guard(g_lock);
  const std::string key = folder.string() + "/";
  if (auto mine = Held()[key].lock()) return mine;
  // Every taker asks to add files and shares no one's adding: a second taker's open fails.
  HANDLE handle = ::CreateFileW(folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == win32::Handle::kInvalid()) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION) holder = "another program";
    return nullptr;
  }
  std::shared_ptr<OwnerLock> lock(new OwnerLock(key, win32::HandleAsInt(handle), false));
  Held()[key] = lock;
  return lock;
}

}  // namespace platform
