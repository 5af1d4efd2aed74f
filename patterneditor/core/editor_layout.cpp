#include "patterneditor/core/editor_layout.hpp"

#include <algorithm>

namespace pattern {

namespace {
// Multiply and divide with rounding to nearest, as dialog unit conversion does.
int MulDivRound(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}
}  // namespace

DialogBaseUnits BaseUnitsFromFont(int width_of_52_letters, int font_height) {
  return {(width_of_52_letters / 26 + 1) / 2, font_height};
}

DialogBaseUnits FitDrawingAreas(DialogBaseUnits measured) {
  return {std::max(measured.x, kMinimumBaseUnits.x), std::max(measured.y, kMinimumBaseUnits.y)};
}

int DialogToPixelsX(int units, DialogBaseUnits base) { return MulDivRound(units, base.x, 4); }
int DialogToPixelsY(int units, DialogBaseUnits base) { return MulDivRound(units, base.y, 8); }

Rect ControlRect(const ControlTemplate& control, DialogBaseUnits base) {
  const int left = DialogToPixelsX(control.x, base), top = DialogToPixelsY(control.y, base);
  return {left, top, left + DialogToPixelsX(control.width, base), top + DialogToPixelsY(control.height, base)};
}

const ControlTemplate* FindControl(int id) {
  for (const auto& control : kEditorControls)
    if (control.id == id) return &control;
  return nullptr;
}

EditorLayout ComputeEditorLayout(DialogBaseUnits base, Point non_client_offset) {
  EditorLayout layout;
  layout.base = base;
  layout.client_width = DialogToPixelsX(kEditorDialogWidth, base);
  layout.client_height = DialogToPixelsY(kEditorDialogHeight, base);
  auto anchor = [&](int id) {
    const Rect r = ControlRect(*FindControl(id), base);
    return Point{r.left + non_client_offset.x, r.top + non_client_offset.y};
  };
  layout.edit_anchor = anchor(kIdEditFrame);
  layout.slot_anchor = anchor(kIdSlotFrame);
  layout.preview_anchor = anchor(kIdPreviewFrame);
  return layout;
}

}  // namespace pattern
