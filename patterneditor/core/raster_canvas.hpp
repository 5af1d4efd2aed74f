#pragma once
// A canvas over a block of 32-bit pixels (0xFFRRGGBB), kept by the window between repaints
// and read back by tests.
#include <cstdint>
#include <vector>

#include "patterneditor/core/canvas.hpp"

namespace pattern {

class RasterCanvas final : public Canvas {
 public:
  RasterCanvas(int width, int height, Rgb background);

  void FillRect(const Rect& rect, Rgb colour) override;
  void Line(Point a, Point b, int width, Rgb colour) override;

  int width() const { return width_; }
  int height() const { return height_; }
  Rgb At(int x, int y) const;
  const uint32_t* pixels() const { return pixels_.data(); }
  // Counts the pixels of `rect` (clipped) that hold `colour`.
  int Count(const Rect& rect, Rgb colour) const;

 private:
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
};

}  // namespace pattern
