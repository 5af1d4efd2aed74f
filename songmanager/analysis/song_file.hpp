#pragma once
// How the analysis reaches a file: open by path, ask its status, read a few bytes at an offset.
// The real source reads the disk and counts what it reads; the memory source serves tests and
// the fuzz target.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace songmanager {

struct SongFileStatus {
  bool regular = false;      // a plain file (not a folder, pipe or device)
  uint64_t size = 0;
  int64_t modified = 0;      // seconds since 1970-01-01 00:00 UTC
};

class SongFile {
 public:
  virtual ~SongFile() = default;
  virtual std::optional<SongFileStatus> Status() = 0;
  // Reads up to out.size() bytes at offset; returns how many came (short at the end or on error).
  virtual size_t ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class SongFileSource {
 public:
  virtual ~SongFileSource() = default;
  // nullptr when the file cannot be opened for reading.
  virtual std::unique_ptr<SongFile> Open(const std::string& path) = 0;
};

struct ReadCounters {
  uint64_t opens = 0;
  uint64_t reads = 0;
  uint64_t bytes = 0;
};

// Files on disk. Opening never blocks (a pipe without a writer, a device) and never makes a
// terminal the controlling one; only plain files are read.
class DiskSongFileSource final : public SongFileSource {
 public:
  std::unique_ptr<SongFile> Open(const std::string& path) override;
  const ReadCounters& counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }

 private:
  ReadCounters counters_;
};

// Files held in memory, by path.
class MemorySongFileSource final : public SongFileSource {
 public:
  void Put(const std::string& path, std::vector<uint8_t> bytes, int64_t modified = 0);
  void Remove(const std::string& path);
  std::unique_ptr<SongFile> Open(const std::string& path) override;

 private:
  struct Entry {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int64_t modified;
  };
  std::map<std::string, Entry> files_;
};


}  // namespace songmanager
