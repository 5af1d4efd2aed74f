#include "patterneditor/window/pictures.hpp"

#include <QImage>

namespace pattern::window {

namespace {
QPixmap FromRaster(const RasterCanvas& raster) {
  const QImage image(reinterpret_cast<const uchar*>(raster.pixels()), raster.width(), raster.height(),
                     raster.width() * 4, QImage::Format_RGB32);
  return QPixmap::fromImage(image.copy());
}
}  // namespace

QPixmap PaletteImage(int image) {
  const auto picture = pattern::PaletteImage(image);
  return picture ? FromRaster(*picture) : QPixmap();
}

QIcon WindowIcon() {
  QIcon icon;
  icon.addPixmap(FromRaster(WindowIconPicture(32)));
  icon.addPixmap(FromRaster(WindowIconPicture(16)));
  return icon;
}

QPixmap AboutPicture() { return FromRaster(pattern::AboutPicture()); }

}  // namespace pattern::window
