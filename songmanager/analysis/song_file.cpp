#include "songmanager/analysis/song_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace songmanager {
namespace {

class DiskSongFile final : public SongFile {
 public:
  DiskSongFile(int fd, ReadCounters& counters) : fd_(fd), counters_(counters) {}
  ~DiskSongFile() override { ::close(fd_); }
  DiskSongFile(const DiskSongFile&) = delete;
  DiskSongFile& operator=(const DiskSongFile&) = delete;

  std::optional<SongFileStatus> Status() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    SongFileStatus status;
    status.regular = S_ISREG(st.st_mode);
    status.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    status.modified = static_cast<int64_t>(st.st_mtime);
    return status;
  }

  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      ++counters_.reads;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
      counters_.bytes += static_cast<uint64_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  ReadCounters& counters_;
};

class MemorySongFile final : public SongFile {
 public:
  MemorySongFile(std::shared_ptr<const std::vector<uint8_t>> bytes, int64_t modified)
      : bytes_(std::move(bytes)), modified_(modified) {}

  std::optional<SongFileStatus> Status() override { return SongFileStatus{true, bytes_->size(), modified_}; }

  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= bytes_->size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_->size() - offset));
    std::memcpy(out.data(), bytes_->data() + offset, n);
    return n;
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  int64_t modified_;
};

}  // namespace

std::unique_ptr<SongFile> DiskSongFileSource::Open(const std::string& path) {
  // Without O_NONBLOCK a FIFO with no writer would hang the window here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The analysis reads a few bytes at the start and the end: read-ahead would fetch tens of
  // kilobytes per file from a cold disk for nothing.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  ++counters_.opens;
  return std::make_unique<DiskSongFile>(fd, counters_);
}

void MemorySongFileSource::Put(const std::string& path, std::vector<uint8_t> bytes, int64_t modified) {
  files_[path] = {std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), modified};
}

void MemorySongFileSource::Remove(const std::string& path) { files_.erase(path); }

std::unique_ptr<SongFile> MemorySongFileSource::Open(const std::string& path) {
  const auto it = files_.find(path);
  if (it == files_.end()) return nullptr;
  return std::make_unique<MemorySongFile>(it->second.bytes, it->second.modified);
}

}  // namespace songmanager
