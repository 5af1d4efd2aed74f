#pragma once
// What the editor draws on: solid fills and straight wide-pen lines in client pixels. The
// window keeps the result between repaints, as a window's device context would.
#include <cstdint>

namespace pattern {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kGridLineGrey{150, 150, 150};
inline constexpr Rgb kDialogGrey{192, 192, 192};
inline constexpr Rgb kHighlightBlue{0, 48, 242};

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom edges exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void FillRect(const Rect& rect, Rgb colour) = 0;
  // A horizontal or vertical line from a to b drawn with a square pen `width` pixels wide,
  // centred so that a 2-pixel pen on x = X covers columns X - 1 and X; the pen reaches
  // past both ends by the same amount, so outlines close at their corners.
  virtual void Line(Point a, Point b, int width, Rgb colour) = 0;
};

// The four sides of a rectangle, from its top-left corner down, right, up and back left.
void OutlineRect(Canvas& canvas, const Rect& rect, int width, Rgb colour);

// The pixels a wide-pen line covers, as a fill rectangle.
Rect PenLineArea(Point a, Point b, int width);

}  // namespace pattern
