/*
 * Reads a card image through a size-limited file and finds listed songs whose byte ranges collide.
 * ReadDirectory checks the file's size, fetches the directory through ReadAt and hands it to
 * ReadCardDirectory with the file size as the card's capacity. Each ReadAt replaces the error
 * text, so that text has to be read before the next call.
 */
#include "cardlib/image/card_image_reader.hpp"

#include <algorithm>

namespace cardlib {

namespace {
const platform::FileRule kCardImageRule{"card image", kMaxCardImageSize,
                                        platform::kRegularFile | platform::kBlockDevice};
}  // namespace

// error_ is copied from file_, which must therefore stay declared before it.
ReadOnlyCardImage::ReadOnlyCardImage(const std::filesystem::path& path)
    : name_(path.string()), file_(path, kCardImageRule), error_(file_.error()) {}

std::optional<CardDirectory> ReadOnlyCardImage::ReadDirectory() {
  if (!file_.is_open()) return std::nullopt;
  if (file_.size() < kDirectorySize) {
    error_ = name_ + " holds " + std::to_string(file_.size()) + " bytes; a card needs at least " +
             std::to_string(kDirectorySize) + " (0x4200) for its header, song index and animation area";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(kDirectorySize);
  if (!ReadAt(0, bytes)) return std::nullopt;
  return ReadCardDirectory(std::span<const uint8_t, kDirectorySize>(bytes.data(), kDirectorySize), file_.size());
}

bool ReadOnlyCardImage::ReadAt(uint64_t offset, std::span<uint8_t> into) {
  const bool read = file_.ReadAt(offset, into);
  error_ = file_.error();
  return read;
}

std::vector<SongOverlap> FindOverlappingSongs(const CardDirectory& directory) {
  struct Span {
    // The end can pass 2^32: 0xFFFFFF00 + 0x200 is 0x100000100, which 32 bits would wrap to 0x100.
    uint64_t start, end;
    size_t index;
  };
  std::vector<Span> spans;
  for (size_t k = 0; k < directory.songs.size(); ++k) {
    const auto& e = directory.songs[k].entry;
    // Without this filter an empty song at 0x4300 would count as overlapping one that covers
    // 0x4200 to 0x4400.
    if (e.length > 0) spans.push_back({e.start, uint64_t{e.start} + e.length, k});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
  std::vector<SongOverlap> overlaps;
  // Each song against every song that starts no later; at most 64 songs.
  for (size_t i = 0; i < spans.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // j starts no later than i, so the two share bytes exactly when j ends after i starts; an
      // end equal to the next start shares none.
      if (spans[j].end <= spans[i].start) continue;
      const size_t later = std::max(spans[i].index, spans[j].index);
      const size_t earlier = std::min(spans[i].index, spans[j].index);
      overlaps.push_back({later, earlier});
    }
  }
  std::sort(overlaps.begin(), overlaps.end(), [](const SongOverlap& a, const SongOverlap& b) {
    return a.song != b.song ? a.song < b.song : a.other < b.other;
  });
  return overlaps;
}

}  // namespace cardlib
