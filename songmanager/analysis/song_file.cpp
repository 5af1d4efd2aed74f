/*
 * Two ways to hand out an open file through the same interface, one from disk and one from memory.
 * A source's Open gives back a handle, or nullptr when there is nothing to open, and the caller
 * then asks that handle for status and bytes. Disk handles add their reads to counters owned by
 * their source, while memory handles share ownership of the bytes they read.
 */
#include "songmanager/analysis/song_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/read_only_file.hpp"

namespace songmanager {
namespace {

class DiskSongFile final : public SongFile {
 public:
  DiskSongFile(platform::ReadOnlyFile file, ReadCounters& counters) : file_(std::move(file)), counters_(counters) {}

  std::optional<SongFileStatus> Status() override {
    const auto status = file_.Status();
    if (!status) return std::nullopt;
    return SongFileStatus{status->regular, status->size, status->modified};
  }

  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    const auto read = file_.ReadAt(offset, out);
    counters_.reads += read.calls;
    counters_.bytes += read.bytes;
    return read.bytes;
  }

 private:
  platform::ReadOnlyFile file_;
  // Refers to the source's counters, so the source must outlive each handle it opened.
  ReadCounters& counters_;
};

class MemorySongFile final : public SongFile {
 public:
  MemorySongFile(std::shared_ptr<const std::vector<uint8_t>> bytes, int64_t modified)
      : bytes_(std::move(bytes)), modified_(modified) {}

  std::optional<SongFileStatus> Status() override { return SongFileStatus{true, bytes_->size(), modified_}; }

  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= bytes_->size()) return 0;
    // Cut to what is left: 10 bytes asked at offset 196 of 200 give 4.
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
  platform::ReadOnlyFile file(path);
  if (!file.is_open()) return nullptr;
  // The analysis reads a few bytes at the start and the end: read-ahead would fetch tens of
  // kilobytes per file from a cold disk for nothing.
  file.AdviseFewSmallReads();
  // Counted only after a successful open; failed attempts leave the counters alone.
  ++counters_.opens;
  return std::make_unique<DiskSongFile>(std::move(file), counters_);
}

void MemorySongFileSource::Put(const std::string& path, std::vector<uint8_t> bytes, int64_t modified) {
  // Replaces an entry of the same path with a new buffer; handles already open keep the old one
  // alive and unchanged, as they do after Remove.
  files_[path] = {std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), modified};
}

void MemorySongFileSource::Remove(const std::string& path) { files_.erase(path); }

std::unique_ptr<SongFile> MemorySongFileSource::Open(const std::string& path) {
  const auto it = files_.find(path);
  if (it == files_.end()) return nullptr;
  return std::make_unique<MemorySongFile>(it->second.bytes, it->second.modified);
}

}  // namespace songmanager
