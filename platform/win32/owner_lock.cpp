// Windows: the lock file is held by a byte-range lock far past its text (so that others can read
// who holds it), which the system drops with the process, also when it is killed; the last
// holder's release deletes it while still held. A folder's lock is a named mutex of its path,
// which makes no file and is the next taker's once its holder is gone.
#include "platform/owner_lock.hpp"

#include <map>
#include <mutex>

#include "platform/win32/system.hpp"

namespace platform {
namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;  // far past any text the file holds
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::mutex g_lock;
std::map<std::string, std::weak_ptr<OwnerLock>>& Held() {
  static auto* held = new std::map<std::string, std::weak_ptr<OwnerLock>>;
  return *held;
}

std::string SystemText(DWORD code) {
  char text[256] = {};
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
  std::string said(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) said.pop_back();
  return said.empty() ? "error " + std::to_string(code) : said;
}

std::string HolderOf(HANDLE file) {
  char text[128] = {};
  OVERLAPPED at = {};
  DWORD n = 0;
  if (!::ReadFile(file, text, sizeof text - 1, &n, &at)) n = 0;
  const std::string said(text, n);
  const size_t space = said.rfind(' ');
  if (space == std::string::npos || space == 0) return "another program";
  const long pid = std::strtol(said.c_str() + space + 1, nullptr, 10);
  return pid > 0 ? said.substr(0, space) + ", process " + std::to_string(pid) : "another program";
}

bool SameFile(HANDLE held, const std::filesystem::path& path) {
  HANDLE named = ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == win32::Handle::kInvalid()) return false;
  BY_HANDLE_FILE_INFORMATION a = {}, b = {};
  const bool same = ::GetFileInformationByHandle(held, &a) && ::GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                    a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

HANDLE AsHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
int AsNumber(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

std::string ThisProgramName() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return n == 0 ? std::string("a program") : std::filesystem::path(path).stem().string();
}

OwnerLock::~OwnerLock() {
  std::lock_guard guard(g_lock);
  HANDLE handle = AsHandle(fd_);
  if (file_) {
    // Deleted while still held, so that no other program takes a file about to vanish.
    ::DeleteFileW(path_.c_str());
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(handle, 0, 1, 0, &at);
  } else {
    ::ReleaseMutex(handle);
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
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == win32::Handle::kInvalid()) {
      const DWORD why = ::GetLastError();
      if (why == 5 /* ERROR_ACCESS_DENIED */ && attempt + 1 < 8) {  // the last holder's file, going
        ::Sleep(1);
        continue;
      }
      error = path.string() + ": the lock file cannot be made: " + SystemText(why);
      return nullptr;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD why = ::GetLastError();
      if (why == 33 /* ERROR_LOCK_VIOLATION */) holder = HolderOf(file);
      else error = path.string() + ": cannot be locked: " + SystemText(why);
      ::CloseHandle(file);
      return nullptr;
    }
    // The file may have been deleted by its last holder between our open and our lock.
    if (!SameFile(file, path)) {
      ::CloseHandle(file);
      continue;
    }
    const std::string mine = ThisProgramName() + " " + std::to_string(::GetCurrentProcessId()) + "\n";
    OVERLAPPED start = {};
    DWORD written = 0;
    if (::SetEndOfFile(file)) ::WriteFile(file, mine.data(), static_cast<DWORD>(mine.size()), &written, &start);
    std::shared_ptr<OwnerLock> lock(new OwnerLock(path, AsNumber(file), true));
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
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(folder, ec);
  if (ec || !std::filesystem::is_directory(full, ec)) return nullptr;
  // One name per folder, whatever its spelling's case: the folder's path, hashed (FNV-1a).
  uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t c : full.lexically_normal().wstring()) hash = (hash ^ static_cast<uint64_t>(::towlower(c))) * 0x100000001b3ull;
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\zolaria-folder-%016llx", static_cast<unsigned long long>(hash));
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return nullptr;
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {  // abandoned: its holder is gone
    ::CloseHandle(mutex);
    holder = "another program";
    return nullptr;
  }
  std::shared_ptr<OwnerLock> lock(new OwnerLock(key, AsNumber(mutex), false));
  Held()[key] = lock;
  return lock;
}

}  // namespace platform
