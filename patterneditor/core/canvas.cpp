/*
 * Turns wide-pen lines into filled rectangles and draws them into a pixel buffer in memory.
 * OutlineRect works on any Canvas through four Line calls, and RasterCanvas::Line passes the area
 * from PenLineArea to FillRect, where clipping to the buffer takes place. At and Count read the
 * result back.
 */
#include <algorithm>

#include "patterneditor/core/canvas.hpp"
#include "patterneditor/core/raster_canvas.hpp"

namespace pattern {

Rect PenLineArea(Point a, Point b, int width) {
  // With width 2, a line from (5, 0) to (5, 10) covers columns 4 and 5 and rows -1 to 10.
  const int before = width / 2;
  return {std::min(a.x, b.x) - before, std::min(a.y, b.y) - before, std::max(a.x, b.x) - before + width,
          std::max(a.y, b.y) - before + width};
}

void OutlineRect(Canvas& canvas, const Rect& rect, int width, Rgb colour) {
  const Point tl{rect.left, rect.top}, bl{rect.left, rect.bottom}, br{rect.right, rect.bottom},
      tr{rect.right, rect.top};
  canvas.Line(tl, bl, width, colour);
  canvas.Line(bl, br, width, colour);
  canvas.Line(br, tr, width, colour);
  canvas.Line(tr, tl, width, colour);
}

namespace {
// Opaque alpha on top, then red, green and blue: {0, 48, 242} becomes 0xFF0030F2.
uint32_t Pack(Rgb c) { return 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
}  // namespace

// Negative sizes become an empty canvas. The pixel count uses the clamped members, so they must be
// initialised before pixels_.
RasterCanvas::RasterCanvas(int width, int height, Rgb background)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_), Pack(background)) {}

void RasterCanvas::FillRect(const Rect& rect, Rgb colour) {
  // After clipping, a rectangle wholly outside has left >= right or top >= bottom and draws
  // nothing.
  const int left = std::max(rect.left, 0), right = std::min(rect.right, width_);
  const int top = std::max(rect.top, 0), bottom = std::min(rect.bottom, height_);
  const uint32_t value = Pack(colour);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = value;
}

void RasterCanvas::Line(Point a, Point b, int width, Rgb colour) { FillRect(PenLineArea(a, b, width), colour); }

Rgb RasterCanvas::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const uint32_t v = pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Checks the bounds itself because At answers black outside the canvas, which would count as a
// match for black.
int RasterCanvas::Count(const Rect& rect, Rgb colour) const {
  int count = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (x >= 0 && y >= 0 && x < width_ && y < height_ && At(x, y) == colour) ++count;
  return count;
}

}  // namespace pattern
