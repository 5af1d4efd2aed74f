#include "patterneditor/window/pictures.hpp"

#include <QImage>
#include <QPainter>
#include <QPolygon>

#include "patterneditor/core/editor_ports.hpp"

namespace pattern::window {

namespace {

// The sixteen-colour set the pictures keep to.
const QColor kBlackC(0, 0, 0), kWhiteC(255, 255, 255), kGreyC(192, 192, 192), kDarkGreyC(128, 128, 128),
    kNavyC(0, 0, 128), kRedC(255, 0, 0), kMaroonC(128, 0, 0), kYellowC(255, 255, 0), kTealC(0, 128, 128),
    kBlueC(0, 0, 255);

void ButtonFace(QPainter& p, bool selected) {
  const int s = kPaletteImageSize;
  if (selected) {
    // Pressed: a dithered face inside a sunken edge, as a latched toggle looks.
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        p.setPen((x + y) % 2 ? kWhiteC : kGreyC);
        p.drawPoint(x, y);
      }
  } else {
    p.fillRect(0, 0, s, s, kGreyC);
  }
  const QColor light = selected ? kDarkGreyC : kWhiteC;
  const QColor dark = selected ? kWhiteC : kDarkGreyC;
  p.setPen(light);
  p.drawLine(0, 0, s - 1, 0);
  p.drawLine(0, 0, 0, s - 1);
  p.setPen(dark);
  p.drawLine(s - 1, 1, s - 1, s - 1);
  p.drawLine(1, s - 1, s - 1, s - 1);
  if (selected) {
    p.setPen(kBlackC);
    p.drawLine(1, 1, s - 2, 1);
    p.drawLine(1, 1, 1, s - 2);
  }
}

void UndoArrow(QPainter& p, bool toggled) {
  // A hooked arrow; pointing left for Undo and right while the undo is toggled.
  p.save();
  if (toggled) {
    p.translate(kPaletteImageSize, 0);
    p.scale(-1, 1);
  }
  p.setPen(QPen(toggled ? kMaroonC : kNavyC, 3, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRect(8, 8, 14, 12), 90 * 16, -180 * 16);
  p.drawLine(15, 20, 9, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(toggled ? kMaroonC : kNavyC);
  p.drawPolygon(QPolygon({QPoint(6, 8), QPoint(13, 3), QPoint(13, 13)}));
  p.restore();
}

void Pen(QPainter& p) {
  p.setPen(kBlackC);
  p.setBrush(kYellowC);
  p.drawPolygon(QPolygon({QPoint(18, 4), QPoint(23, 9), QPoint(11, 21), QPoint(6, 16)}));
  p.setBrush(kMaroonC);
  p.drawPolygon(QPolygon({QPoint(6, 16), QPoint(11, 21), QPoint(5, 23)}));
  p.setBrush(kRedC);
  p.drawPolygon(QPolygon({QPoint(18, 4), QPoint(21, 2), QPoint(25, 6), QPoint(23, 9)}));
}

void Eraser(QPainter& p) {
  p.setPen(kBlackC);
  p.setBrush(kWhiteC);
  p.drawPolygon(QPolygon({QPoint(6, 16), QPoint(15, 7), QPoint(22, 12), QPoint(13, 21)}));
  p.setBrush(kBlueC);
  p.drawPolygon(QPolygon({QPoint(15, 7), QPoint(19, 3), QPoint(25, 9), QPoint(22, 12)}));
  p.drawLine(5, 24, 22, 24);
}

void Colours(QPainter& p, bool reversed) {
  // The drawing colour in front, the other behind it.
  const QColor front = reversed ? kWhiteC : kBlackC, back = reversed ? kBlackC : kWhiteC;
  p.setPen(kBlackC);
  p.setBrush(back);
  p.drawRect(11, 11, 11, 11);
  p.setBrush(front);
  p.drawRect(5, 5, 11, 11);
}

void Line(QPainter& p) {
  p.setPen(QPen(kBlackC, 2));
  p.drawLine(6, 21, 21, 6);
  p.setPen(QPen(kTealC, 1));
  p.drawRect(4, 19, 3, 3);
  p.drawRect(20, 4, 3, 3);
}

void Rectangle(QPainter& p) {
  p.setPen(kBlackC);
  p.setBrush(kBlackC);
  p.drawRect(6, 8, 15, 11);
}

}  // namespace

QPixmap PaletteImage(int image) {
  const bool selected = image == kImagePenSelected || image == kImageEraserSelected ||
                        image == kImageLineSelected || image == kImageRectangleSelected;
  QImage picture(kPaletteImageSize, kPaletteImageSize, QImage::Format_RGB32);
  QPainter p(&picture);
  ButtonFace(p, selected);
  switch (image) {
    case kImageUndo: UndoArrow(p, false); break;
    case kImageUndoToggled: UndoArrow(p, true); break;
    case kImagePen: case kImagePenSelected: Pen(p); break;
    case kImageEraser: case kImageEraserSelected: Eraser(p); break;
    case kImageColour: Colours(p, false); break;
    case kImageColourReversed: Colours(p, true); break;
    case kImageLine: case kImageLineSelected: Line(p); break;
    case kImageRectangle: case kImageRectangleSelected: Rectangle(p); break;
    default: p.end(); return {};
  }
  p.end();
  return QPixmap::fromImage(picture);
}

namespace {
// A small figure on the 7 x 6 field, cell size `cell`, as the watch would show it.
QImage FigurePicture(int size, int cell, const QColor& ground) {
  static const char* const kFigure[6] = {"...#...", "..###..", ".#.#.#.", "...#...", "..#.#..", ".#...#."};
  QImage picture(size, size, QImage::Format_ARGB32);
  picture.fill(ground);
  QPainter p(&picture);
  const int left = (size - 7 * cell) / 2, top = (size - 6 * cell) / 2;
  p.fillRect(left - 1, top - 1, 7 * cell + 2, 6 * cell + 2, kWhiteC);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      if (kFigure[r][c] == '#') p.fillRect(left + c * cell, top + r * cell, cell, cell, kBlackC);
  return picture;
}
}  // namespace

QIcon WindowIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(FigurePicture(32, 4, kNavyC)));
  icon.addPixmap(QPixmap::fromImage(FigurePicture(16, 2, kNavyC)));
  return icon;
}

QPixmap AboutPicture() { return QPixmap::fromImage(FigurePicture(kAboutPictureSize, 4, kTealC)); }

}  // namespace pattern::window
