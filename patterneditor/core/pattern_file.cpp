#include "patterneditor/core/pattern_file.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/c_file.hpp"
#include "platform/replace_file.hpp"

namespace pattern {

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

ImageLoad LoadPatternImage(const std::filesystem::path& path, PatternFileImage& image) {
  File file(platform::OpenCFile(path, "rb"));
  if (!file) return ImageLoad::CannotOpen;
  PatternFileImage read{};
  if (std::fread(read.data(), read.size(), 1, file.get()) != 1) return ImageLoad::TooShort;
  image = read;
  return ImageLoad::Loaded;
}

bool StorePatternImage(const std::filesystem::path& path, const PatternFileImage& image) {
  // A failed save must leave the old pattern, not an empty file under the same name.
  return platform::ReplaceFile(path, image).ok;
}

bool FrameCountValid(const PatternFileImage& image) { return image[0] <= kMaxFrames; }

int EncodeFrames(std::span<const CellGrid, kMaxFrames> grids, std::span<const uint8_t, kMaxFrames> slot_flags,
                 PatternFileImage& image) {
  const int n = CountFrames(slot_flags);
  image[0] = static_cast<uint8_t>(n);
  for (int k = 0; k < n; ++k) {
    SegmentBytes bytes{};
    if (slot_flags[static_cast<size_t>(k)] & kSlotNonEmpty) bytes = PackFrame(grids[static_cast<size_t>(k)]);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(FrameOffset(k)));
  }
  return n;
}

}  // namespace pattern
