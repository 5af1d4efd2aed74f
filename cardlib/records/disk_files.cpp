// The only file of the card library that calls the system for files; a Windows build replaces it.
// Writing goes through the platform's whole-file replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "cardlib/records/file_port.hpp"
#include "platform/folders.hpp"
#include "platform/replace_file.hpp"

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

 private:
  int fd_;
};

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
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!platform::EnsureFolder(folder)) {
    error = "cannot create the folder " + Quoted(folder) + " for " + Quoted(path);
    return false;
  }
  const platform::ReplaceResult replaced = platform::ReplaceFile(path, bytes);
  if (!replaced.ok) error = replaced.error;
  return replaced.ok;
}

}  // namespace cardlib
