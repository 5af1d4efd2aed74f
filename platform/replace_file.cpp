/*
 * Both kinds of save write the bytes to a temporary file in the target's own folder, flush it to
 * disk and only then give it the target's name, so that name does not show a half-written file.
 * Replacing ends with rename, which swaps out an old file in one step; creating ends with link,
 * which refuses a name already in use. The first error met is kept, skips the steps that remain
 * and ends up in the returned message.
 */
#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

ReplaceResult Fail(const std::filesystem::path& target, const std::string& what, int error) {
  return {false, target.string() + ": " + what + (error != 0 ? std::string(": ") + std::strerror(error) : "")};
}

// A write may take only part of the bytes, so it goes on from `done`; a return of 0 counts as
// failure, or the loop might never end.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A program killed during a save leaves its temporary file ".NAME.XXXXXX" beside NAME; the next
// save takes those away. One touched in the last minute may be another program's save under way.
void RemoveStaleTemporaries(const std::filesystem::path& folder, const std::string& name) {
  std::error_code ec;
  const std::string prefix = "." + name + ".";
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    // The 6 is the length of the XXXXXX part: for "a.txt" the prefix ".a.txt." has 7 characters,
    // so only names of 13 can match.
    if (file.size() != prefix.size() + 6 || file.rfind(prefix, 0) != 0) continue;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const auto modified = entry.last_write_time(ec);
    if (ec || now - modified < std::chrono::minutes(1)) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

ReplaceResult ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::path real = target;
  // Replacing a link itself would turn it into a plain file; replace what it names instead.
  if (std::filesystem::is_symlink(target, ec)) {
    real = std::filesystem::weakly_canonical(target, ec);
    if (ec) return Fail(target, "cannot follow the link", ec.value());
  }
  struct stat existing {};
  const bool exists = ::stat(real.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Fail(target, "is a folder", 0);
  if (exists && !S_ISREG(existing.st_mode)) return Fail(target, "is not a plain file", 0);

  const std::filesystem::path folder = real.has_parent_path() ? real.parent_path() : ".";
  RemoveStaleTemporaries(folder, real.filename().string());
  // Rename cannot cross file systems, hence the same folder; mkostemp writes the name it picked
  // back into `temp`.
  std::string temp = (folder / ("." + real.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(target, "cannot create a file beside it", errno);
  mode_t mode = 0644;
  if (exists) {
    mode = existing.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 027 turns 0644
    // into 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  int error = 0;
  if (!WriteAll(fd, bytes)) error = errno != 0 ? errno : EIO;
  // mkostemp creates the file as 0600, so the wanted mode has to be set explicitly.
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  // The data must be on disk before the rename, or a crash could leave the name on an incomplete
  // file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), real.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Fail(target, "cannot be written", error);
  }
  // The rename itself must reach the disk too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {true, {}};
}

ReplaceResult CreateNewFile(const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(target, "cannot create a file beside it", errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int error = 0;
  if (!WriteAll(fd, bytes)) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::fchmod(fd, 0644 & ~mask) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // Unlike rename, link fails with EEXIST when the name is taken, so no separate check is needed
  // that another program could slip past. On success the file has two names until the temporary
  // one is removed.
  if (error == 0 && ::link(temp.c_str(), target.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  if (error == EEXIST) {
    ReplaceResult taken = Fail(target, "already exists", 0);
    taken.existed = true;
    return taken;
  }
  if (error != 0) return Fail(target, "cannot be written", error);
  // The new name itself must reach the disk too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {true, {}};
}

ReplaceResult ReplaceFile(const std::filesystem::path& target, std::string_view text) {
  return ReplaceFile(target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
