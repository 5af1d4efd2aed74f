#include "platform/owner_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::mutex g_lock;
std::map<std::string, std::weak_ptr<OwnerLock>>& Held() {
  static auto* held = new std::map<std::string, std::weak_ptr<OwnerLock>>;
  return *held;
}

std::string HolderOf(int fd) {
  char text[128] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  const std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t space = said.rfind(' ');
  if (space == std::string::npos || space == 0) return "another program";
  const long pid = std::strtol(said.c_str() + space + 1, nullptr, 10);
  return pid > 0 ? said.substr(0, space) + ", process " + std::to_string(pid) : "another program";
}

}  // namespace

std::string ThisProgramName() { return program_invocation_short_name; }

OwnerLock::~OwnerLock() {
  std::lock_guard guard(g_lock);
  // Removed while still held, so that no other program takes a file about to vanish.
  if (file_) ::unlink(path_.c_str());
  ::close(fd_);
  Held().erase(path_.string());
}

std::shared_ptr<OwnerLock> OwnerLock::TryTake(const std::filesystem::path& path, std::string& holder,
                                              std::string& error) {
  holder.clear();
  error.clear();
  std::lock_guard guard(g_lock);
  if (auto mine = Held()[path.string()].lock()) return mine;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error = path.string() + ": the lock file cannot be made: " + std::strerror(errno);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int why = errno;
      if (why == EWOULDBLOCK) holder = HolderOf(fd);
      else error = path.string() + ": cannot be locked: " + std::strerror(why);
      ::close(fd);
      return nullptr;
    }
    // The file may have been removed by its last holder between our open and our lock.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    const std::string mine = ThisProgramName() + " " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]] ssize_t written = ::pwrite(fd, mine.data(), mine.size(), 0);
    std::shared_ptr<OwnerLock> lock(new OwnerLock(path, fd, true));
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
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) holder = "another program";
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<OwnerLock> lock(new OwnerLock(key, fd, false));
  Held()[key] = lock;
  return lock;
}

}  // namespace platform
