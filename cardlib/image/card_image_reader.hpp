#pragma once
// A card image file, or a card in a card reader (a block device), as the watch would see it,
// only ever read. Opening never blocks and refuses anything but a regular file or a block
// device; a card holds at most 4 GiB, as its CSD can state no more.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cardlib/layout/card_directory.hpp"
#include "platform/bounded_file.hpp"

namespace cardlib {

inline constexpr uint64_t kMaxCardImageSize = uint64_t{1} << 32;

class ReadOnlyCardImage {
 public:
  explicit ReadOnlyCardImage(const std::filesystem::path& path);

  bool is_open() const { return file_.is_open(); }
  // Why it cannot be opened or why the last read failed, naming the file.
  const std::string& error() const { return error_; }
  uint64_t size() const { return file_.size(); }

  // The whole directory (header block, song index, animation area); nothing when the image is
  // smaller than that or cannot be read, with error() saying which.
  std::optional<CardDirectory> ReadDirectory();
  // Bytes of the card, all or nothing.
  bool ReadAt(uint64_t offset, std::span<uint8_t> into);

 private:
  std::string name_;
  platform::BoundedFile file_;
  std::string error_;
};

// Two listed songs whose bytes share card space: the later write destroyed the other's data.
struct SongOverlap {
  size_t song = 0;   // index into CardDirectory::songs
  size_t other = 0;  // the song listed earlier on the card that it overlaps
};
// Songs of no length occupy nothing and overlap nothing.
std::vector<SongOverlap> FindOverlappingSongs(const CardDirectory& directory);

}  // namespace cardlib
