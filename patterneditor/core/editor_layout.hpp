#pragma once
// The editor window's layout: controls placed in dialog units, converted to pixels with the
// dialog font's base units, and the drawing origins derived from the three frame controls.
#include <array>
#include <cstdint>
#include <optional>

#include "patterneditor/core/canvas.hpp"

namespace pattern {

// Control identifiers of the editor window.
inline constexpr int kIdRecord = 1012;
inline constexpr int kIdRedo = 1013;
inline constexpr int kIdDelete = 1014;
inline constexpr int kIdPreview = 1015;
inline constexpr int kIdStop = 1016;
inline constexpr int kIdSlotFrame = 1027;
inline constexpr int kIdEditFrame = 1028;
inline constexpr int kIdPreviewFrame = 1030;
inline constexpr int kIdExit = 1010;
inline constexpr int kIdSaveAndExit = 1011;

enum class ControlKind { PushButton, SunkenFrame, DisabledFrame };

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, width, height;  // dialog units
  const char* tooltip;      // nullptr for none
};

inline constexpr std::array<ControlTemplate, 10> kEditorControls = {{
    {kIdRecord, ControlKind::PushButton, "Record", 133, 19, 44, 15,
     "Copies the pattern you are editing to the selected pattern."},
    {kIdRedo, ControlKind::PushButton, "Redo", 133, 39, 44, 15,
     "Copies the selected pattern to the pattern you are editing."},
    {kIdDelete, ControlKind::PushButton, "Delete", 133, 59, 44, 15, "Deletes the selected user character pattern."},
    {kIdPreview, ControlKind::PushButton, "Preview", 287, 40, 44, 15, "Tests the operation of a user pattern."},
    {kIdStop, ControlKind::PushButton, "Stop", 287, 60, 44, 15, "Stops the user character pattern test."},
    {kIdSlotFrame, ControlKind::SunkenFrame, "", 53, 91, 246, 121, nullptr},
    {kIdEditFrame, ControlKind::DisabledFrame, "", 29, 1, 155, 81, nullptr},
    {kIdPreviewFrame, ControlKind::DisabledFrame, "", 182, 1, 155, 81, nullptr},
    {kIdExit, ControlKind::PushButton, "Exit", 190, 216, 64, 17,
     "Quits Motivo without saving the pattern you are editing."},
    {kIdSaveAndExit, ControlKind::PushButton, "Save And Exit", 267, 216, 64, 17,
     "Saves the user character pattern you are editing and quits Motivo."},
}};

inline constexpr int kEditorDialogWidth = 345;   // dialog units
inline constexpr int kEditorDialogHeight = 235;
inline constexpr int kPaletteDialogWidth = 26;
inline constexpr int kPaletteDialogHeight = 121;
inline constexpr int kAboutDialogWidth = 150;
inline constexpr int kAboutDialogHeight = 60;

// Average character width and height of the dialog font, in pixels.
struct DialogBaseUnits {
  int x = 6;
  int y = 13;
};

// Base units as the system derives them from the font: the width of the 52 letters A-Z a-z
// averaged and rounded, and the font's height.
DialogBaseUnits BaseUnitsFromFont(int width_of_52_letters, int font_height);

// The drawing areas have fixed pixel sizes (a 398 x 204 slot panel inside a 246 x 121 frame),
// so the dialog needs base units of at least 7 x 16 for them to fit their frames; a smaller
// dialog font is laid out as if it had those.
inline constexpr DialogBaseUnits kMinimumBaseUnits{7, 16};
DialogBaseUnits FitDrawingAreas(DialogBaseUnits measured);

int DialogToPixelsX(int units, DialogBaseUnits base);
int DialogToPixelsY(int units, DialogBaseUnits base);
Rect ControlRect(const ControlTemplate& control, DialogBaseUnits base);  // client pixels
const ControlTemplate* FindControl(int id);

// Offset of the client area inside the window rectangle of a dialog with a modal frame, a
// caption and a menu bar (3-pixel frame, 19-pixel caption, 19-pixel menu). The frame anchors
// are measured from the window rectangle, so the drawing areas sit where this frame puts them.
inline constexpr Point kClassicNonClientOffset{3, 41};

struct EditorLayout {
  DialogBaseUnits base;
  int client_width = 0;
  int client_height = 0;
  // Top-left of each frame control's window rectangle minus the editor's window rectangle.
  Point edit_anchor, slot_anchor, preview_anchor;

  Point GridOrigin() const { return {edit_anchor.x + 13, edit_anchor.y - 24}; }
  Point SlotOrigin() const { return {slot_anchor.x + 12, slot_anchor.y - 31}; }
  Point PreviewOrigin() const { return {preview_anchor.x + 13, preview_anchor.y - 24}; }
};

EditorLayout ComputeEditorLayout(DialogBaseUnits base, Point non_client_offset = kClassicNonClientOffset);

}  // namespace pattern
