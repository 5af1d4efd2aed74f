#pragma once
// The editor's pictures (patterneditor/core/pictures.hpp) as Qt shows them.
#include <QIcon>
#include <QPixmap>

#include "patterneditor/core/pictures.hpp"

namespace pattern::window {

// A null pixmap for a number that names no palette image.
QPixmap PaletteImage(int image);
QIcon WindowIcon();
QPixmap AboutPicture();

}  // namespace pattern::window
