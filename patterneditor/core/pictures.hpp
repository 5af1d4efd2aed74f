#pragma once
// The editor's pictures, drawn in code as pixels every face shows as it can: the tool palette's
// 28 x 28 button images (known by their numbers), the window icon (161) and the about box
// picture (162, 34 x 34).
#include <optional>

#include "patterneditor/core/raster_canvas.hpp"

namespace pattern {

inline constexpr int kPaletteImageSize = 28;
inline constexpr int kAboutPictureSize = 34;
inline constexpr int kWindowIconId = 161;
inline constexpr int kAboutPictureId = 162;

// Nothing for a number that names no palette image.
std::optional<RasterCanvas> PaletteImage(int image);
// The icon at `size` pixels square (32 large, 16 small).
RasterCanvas WindowIconPicture(int size);
RasterCanvas AboutPicture();

}  // namespace pattern
