#pragma once
// The editor's pictures, drawn in code: the tool palette's 28 x 28 button images (known by
// their numbers), the window icon (161) and the about box picture (162, 34 x 34).
#include <QIcon>
#include <QPixmap>

namespace pattern::window {

inline constexpr int kPaletteImageSize = 28;
inline constexpr int kAboutPictureSize = 34;
inline constexpr int kWindowIconId = 161;
inline constexpr int kAboutPictureId = 162;

// A null pixmap for a number that names no palette image.
QPixmap PaletteImage(int image);
QIcon WindowIcon();
QPixmap AboutPicture();

}  // namespace pattern::window
