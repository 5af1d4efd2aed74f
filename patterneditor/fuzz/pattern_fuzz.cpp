// Fuzz target for what the editor reads from outside: pattern file bytes, the text form of
// `zolaria pattern make` and version information.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "patterneditor/core/pattern_file.hpp"
#include "patterneditor/core/pattern_text.hpp"
#include "platform/file_version.hpp"

namespace {
// Aborts instead of using assert, so the checks also hold in builds with NDEBUG and the fuzzer
// sees a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

// The same input is used three times: as an image when it has at least 128 bytes, then as text,
// then as version data. Sizes down to 0 reach the last two.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pattern;
  if (size >= kPatternFileSize) {
    PatternFileImage image{};
    std::copy(data, data + kPatternFileSize, image.begin());
    if (FrameCountValid(image)) {
      const auto frames = FramesFromImage(image);
      Check(frames.size() == image[0]);
      std::string error;
      const auto again = TextToFrames(FramesToText(frames), error);
      // The text form must bring back equal grids, blank frames at the end included.
      Check(again && *again == frames);
      const PatternFileImage made = ImageFromFrames(frames);
      // Less than or equal, because ImageFromFrames drops blank frames at the end.
      Check(made[0] <= image[0]);
      // Compares packed with packed, since bits 3 and 7 of the raw bytes do not survive unpacking.
      for (size_t k = 0; k < frames.size(); ++k)
        Check(PackFrame(frames[k]) == PackFrame(UnpackFrame(std::span<const uint8_t, kSegmentByteCount>(
                                                                image.data() + FrameOffset(static_cast<int>(k)),
                                                                kSegmentByteCount))
                                                     .cells));
    }
  }
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto frames = TextToFrames(text, error)) {
    Check(frames->size() <= static_cast<size_t>(kMaxFrames));
    // Compares the grids and not the texts, as the input may have CR line ends or blank lines at
    // its end.
    const auto again = TextToFrames(FramesToText(*frames), error);
    Check(again && *again == *frames);
  }
  const std::span<const uint8_t> info(data, size);
  (void)platform::QueryVersionValue(info, "\\VarFileInfo\\Translation");
  (void)platform::QueryVersionValue(info, "\\StringFileInfo\\040904b0\\FileVersion");
  return 0;
}
