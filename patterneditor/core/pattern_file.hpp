#pragma once
// Reading and writing the 128 bytes of a character pattern file, and the translation between
// the file image and the frame slots.
#include <filesystem>
#include <span>

#include "patterneditor/core/pattern_format.hpp"

namespace pattern {

inline constexpr char kPatternExtension[] = "chr";
inline constexpr char kPatternDialogFilter[] = "Character File (*.chr)|*.chr|All File (*.*)|*.*||";
inline constexpr char kNoFileName[] = "NULL";

enum class ImageLoad { Loaded, CannotOpen, TooShort };

// One read of the file's first 128 bytes. The image changes only when all 128 could be read.
ImageLoad LoadPatternImage(const std::filesystem::path& path, PatternFileImage& image);
// Replaces the file with the whole image, or leaves it as it was and returns false.
bool StorePatternImage(const std::filesystem::path& path, const PatternFileImage& image);

// The frame count the image declares, when it is one the editor accepts (0 to 15).
bool FrameCountValid(const PatternFileImage& image);

// Frame count and the first N frames' segment bytes into the image; empty slots below N
// become seven zero bytes. Header bytes 1 to 7, reserved bytes and frames at and beyond N
// keep what the image held. Returns N.
int EncodeFrames(std::span<const CellGrid, kMaxFrames> grids, std::span<const uint8_t, kMaxFrames> slot_flags,
                 PatternFileImage& image);

}  // namespace pattern
