#include "patterneditor/core/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "patterneditor/core/editor_ports.hpp"

namespace pattern {

namespace {

// The sixteen-colour set the pictures keep to.
constexpr Rgb kGrey{192, 192, 192}, kDarkGrey{128, 128, 128}, kNavy{0, 0, 128}, kRed{255, 0, 0},
    kMaroon{128, 0, 0}, kYellow{255, 255, 0}, kTeal{0, 128, 128}, kBlue{0, 0, 255};

// Pixel drawing on a small picture: 1-pixel outlines with both ends included, polygons filled
// at the pixel centres inside them, optionally mirrored left to right.
class Painter {
 public:
  explicit Painter(RasterCanvas& picture) : picture_(picture) {}
  void Mirror(bool mirrored) { mirrored_ = mirrored; }

  void Dot(int x, int y, Rgb c, int width = 1) {
    const int before = width / 2;
    for (int dy = 0; dy < width; ++dy)
      for (int dx = 0; dx < width; ++dx) {
        const int px = x - before + dx, py = y - before + dy;
        const int sx = mirrored_ ? picture_.width() - 1 - px : px;
        picture_.FillRect({sx, py, sx + 1, py + 1}, c);
      }
  }

  void Line(int x0, int y0, int x1, int y1, Rgb c, int width = 1) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      Dot(x0, y0, c, width);
      if (x0 == x1 && y0 == y1) return;
      const int e2 = 2 * error;
      if (e2 >= dy) {
        error += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        error += dx;
        y0 += sy;
      }
    }
  }

  struct P {
    int x, y;
  };

  // Filled with `fill`, then outlined with `outline` unless it is the fill itself.
  void Polygon(std::initializer_list<P> points, Rgb fill, std::optional<Rgb> outline) {
    const std::vector<P> v(points);
    int top = v[0].y, bottom = v[0].y;
    for (const P& p : v) {
      top = std::min(top, p.y);
      bottom = std::max(bottom, p.y);
    }
    for (int y = top; y <= bottom; ++y) {
      const double cy = y + 0.5;
      std::vector<double> crossings;
      for (size_t i = 0; i < v.size(); ++i) {
        const P a = v[i], b = v[(i + 1) % v.size()];
        if ((a.y <= cy) == (b.y <= cy)) continue;
        crossings.push_back(a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
      }
      std::sort(crossings.begin(), crossings.end());
      for (size_t i = 0; i + 1 < crossings.size(); i += 2)
        for (int x = static_cast<int>(std::ceil(crossings[i] - 0.5)); x + 0.5 <= crossings[i + 1]; ++x) Dot(x, y, fill);
    }
    if (!outline) return;
    for (size_t i = 0; i < v.size(); ++i) {
      const P a = v[i], b = v[(i + 1) % v.size()];
      Line(a.x, a.y, b.x, b.y, *outline);
    }
  }

  // The rectangle from (x, y) to (x + w, y + h), both ends included, outlined in black.
  void Box(int x, int y, int w, int h, Rgb fill) {
    Polygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, fill, kBlack);
  }

 private:
  RasterCanvas& picture_;
  bool mirrored_ = false;
};

void ButtonFace(Painter& p, RasterCanvas& picture, bool selected) {
  const int s = kPaletteImageSize;
  if (selected) {
    // Pressed: a dithered face inside a sunken edge, as a latched toggle looks.
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) p.Dot(x, y, (x + y) % 2 ? kWhite : kGrey);
  } else {
    picture.FillRect({0, 0, s, s}, kGrey);
  }
  const Rgb light = selected ? kDarkGrey : kWhite, dark = selected ? kWhite : kDarkGrey;
  p.Line(0, 0, s - 1, 0, light);
  p.Line(0, 0, 0, s - 1, light);
  p.Line(s - 1, 1, s - 1, s - 1, dark);
  p.Line(1, s - 1, s - 1, s - 1, dark);
  if (selected) {
    p.Line(1, 1, s - 2, 1, kBlack);
    p.Line(1, 1, 1, s - 2, kBlack);
  }
}

void UndoArrow(Painter& p, bool toggled) {
  // A hooked arrow; pointing left for Undo and right while the undo is toggled.
  p.Mirror(toggled);
  const Rgb c = toggled ? kMaroon : kNavy;
  // The right half of an ellipse around (15, 14), from its top down to its bottom.
  for (int degrees = 90; degrees >= -90; degrees -= 5) {
    const double t = degrees * std::numbers::pi / 180.0;
    p.Dot(static_cast<int>(std::lround(15 + 7 * std::cos(t))), static_cast<int>(std::lround(14 - 6 * std::sin(t))), c, 3);
  }
  p.Line(15, 20, 9, 20, c, 3);
  p.Polygon({{6, 8}, {13, 3}, {13, 13}}, c, c);
  p.Mirror(false);
}

void Pen(Painter& p) {
  p.Polygon({{18, 4}, {23, 9}, {11, 21}, {6, 16}}, kYellow, kBlack);
  p.Polygon({{6, 16}, {11, 21}, {5, 23}}, kMaroon, kBlack);
  p.Polygon({{18, 4}, {21, 2}, {25, 6}, {23, 9}}, kRed, kBlack);
}

void Eraser(Painter& p) {
  p.Polygon({{6, 16}, {15, 7}, {22, 12}, {13, 21}}, kWhite, kBlack);
  p.Polygon({{15, 7}, {19, 3}, {25, 9}, {22, 12}}, kBlue, kBlack);
  p.Line(5, 24, 22, 24, kBlack);
}

void Colours(Painter& p, bool reversed) {
  // The drawing colour in front, the other behind it.
  p.Box(11, 11, 11, 11, reversed ? kBlack : kWhite);
  p.Box(5, 5, 11, 11, reversed ? kWhite : kBlack);
}

void LineTool(Painter& p) {
  p.Line(6, 21, 21, 6, kBlack, 2);
  for (const auto& corner : {Painter::P{4, 19}, Painter::P{20, 4}}) {
    const int x = corner.x, y = corner.y;
    p.Line(x, y, x + 3, y, kTeal);
    p.Line(x + 3, y, x + 3, y + 3, kTeal);
    p.Line(x + 3, y + 3, x, y + 3, kTeal);
    p.Line(x, y + 3, x, y, kTeal);
  }
}

void Rectangle(Painter& p) { p.Box(6, 8, 15, 11, kBlack); }

bool Selected(int image) {
  return image == kImagePenSelected || image == kImageEraserSelected || image == kImageLineSelected ||
         image == kImageRectangleSelected;
}

// A small figure on the 7 x 6 field, cell size `cell`, as the watch would show it.
RasterCanvas FigurePicture(int size, int cell, Rgb ground) {
  static const char* const kFigure[6] = {"...#...", "..###..", ".#.#.#.", "...#...", "..#.#..", ".#...#."};
  RasterCanvas picture(size, size, ground);
  const int left = (size - 7 * cell) / 2, top = (size - 6 * cell) / 2;
  picture.FillRect({left - 1, top - 1, left + 7 * cell + 1, top + 6 * cell + 1}, kWhite);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 7; ++c)
      if (kFigure[r][c] == '#')
        picture.FillRect({left + c * cell, top + r * cell, left + (c + 1) * cell, top + (r + 1) * cell}, kBlack);
  return picture;
}

}  // namespace

std::optional<RasterCanvas> PaletteImage(int image) {
  RasterCanvas picture(kPaletteImageSize, kPaletteImageSize, kGrey);
  Painter p(picture);
  switch (image) {
    case kImageUndo: case kImageUndoToggled: case kImagePen: case kImagePenSelected: case kImageEraser:
    case kImageEraserSelected: case kImageColour: case kImageColourReversed: case kImageLine:
    case kImageLineSelected: case kImageRectangle: case kImageRectangleSelected: break;
    default: return std::nullopt;
  }
  ButtonFace(p, picture, Selected(image));
  switch (image) {
    case kImageUndo: UndoArrow(p, false); break;
    case kImageUndoToggled: UndoArrow(p, true); break;
    case kImagePen: case kImagePenSelected: Pen(p); break;
    case kImageEraser: case kImageEraserSelected: Eraser(p); break;
    case kImageColour: Colours(p, false); break;
    case kImageColourReversed: Colours(p, true); break;
    case kImageLine: case kImageLineSelected: LineTool(p); break;
    default: Rectangle(p); break;
  }
  return picture;
}

RasterCanvas WindowIconPicture(int size) { return FigurePicture(size, size >= 32 ? 4 : 2, kNavy); }

RasterCanvas AboutPicture() { return FigurePicture(kAboutPictureSize, 4, kTeal); }

}  // namespace pattern
