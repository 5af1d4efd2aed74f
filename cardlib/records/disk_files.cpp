// The only file of the card library that calls the system for files; a Windows build replaces it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "cardlib/records/file_port.hpp"
#include "platform/folders.hpp"

namespace cardlib {
namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

}  // namespace

FileRead DiskFiles::Read(const std::filesystem::path& path, size_t limit) {
  FileRead read;
  // O_NONBLOCK: a FIFO without a writer in the file's place must not hang the caller.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    read.status = err == ENOENT || err == ENOTDIR ? FileReadStatus::Missing : FileReadStatus::Failed;
    read.error = Quoted(path) + " cannot be opened: " + std::strerror(err);
    return read;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    read.status = FileReadStatus::NotRegular;
    read.error = Quoted(path) + " is not a regular file";
    return read;
  }
  const size_t expected = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit));
  read.bytes.resize(expected);
  size_t done = 0;
  while (done < expected) {
    const ssize_t n = ::read(fd.get(), read.bytes.data() + done, expected - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read.status = FileReadStatus::Failed;
      read.error = Quoted(path) + " cannot be read: " + std::strerror(errno);
      read.bytes.clear();
      return read;
    }
    if (n == 0) break;  // shrank since fstat
    done += static_cast<size_t>(n);
  }
  read.bytes.resize(done);
  read.status = FileReadStatus::Ok;
  return read;
}

bool DiskFiles::Replace(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (!platform::EnsureFolder(folder)) {
    error = "cannot create the folder " + Quoted(folder) + " for " + Quoted(path);
    return false;
  }
  mode_t mode = 0600;  // the user's own data
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;

  std::string temp = (folder / (path.filename().string() + ".XXXXXX")).string();
  Descriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) {
    error = "cannot create a file beside " + Quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  int err = 0;
  if (!WriteAll(fd.get(), bytes)) err = errno != 0 ? errno : EIO;
  if (err == 0 && ::fchmod(fd.get(), mode) != 0) err = errno;
  // On the disk before the rename, so that a crash leaves the old file or the whole new one.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (::close(fd.release()) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    error = "cannot write " + Quoted(path) + ": " + std::strerror(err);
    return false;
  }
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace cardlib
