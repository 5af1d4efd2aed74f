#pragma once
// What every face of the editor shows and forwards alike: the menu with its command numbers,
// the commands of the push buttons, menu items and palette buttons, the palette's and the about
// box's layout, and the keyboard filter.
#include <array>
#include <cstdint>
#include <string_view>

#include "patterneditor/core/canvas.hpp"
#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/core/editor_ports.hpp"

namespace pattern {

class Editor;

// Menu command numbers.
inline constexpr int kCommandNew = 57600;
inline constexpr int kCommandOpen = 57601;
inline constexpr int kCommandSave = 57603;
inline constexpr int kCommandSaveAs = 32777;
inline constexpr int kCommandExit = 32778;
inline constexpr int kCommandUndo = 57643;
inline constexpr int kCommandAbout = 32788;

struct MenuItem {
  const char* menu;  // the title of the menu it is in
  const char* text;  // nullptr for a separator
  int command;
};

// In menu order; the editor has no accelerators, only the menus' own keys (&).
inline constexpr std::array<MenuItem, 8> kEditorMenu = {{
    {"File(&F)", "New(&N)", kCommandNew},
    {"File(&F)", "Open(&O)", kCommandOpen},
    {"File(&F)", "Save(&S)", kCommandSave},
    {"File(&F)", "Save As(&A)", kCommandSaveAs},
    {"File(&F)", nullptr, 0},
    {"File(&F)", "Exit(&X)", kCommandExit},
    {"Edit(&E)", "Undo(&U)", kCommandUndo},
    {"Help(&H)", "About(&A)", kCommandAbout},
}};

// Runs the command of a push button (kId...) or a menu item (kCommand...) but About, which the
// face shows itself; false for a number that is neither.
bool RunWindowCommand(Editor& editor, int id);

struct PaletteTool {
  int control;
  const char* tip;
};
// From top to bottom.
inline constexpr std::array<PaletteTool, 6> kPaletteTools = {{{kPaletteUndo, kTipUndo},
                                                               {kPalettePen, kTipPen},
                                                               {kPaletteEraser, kTipEraser},
                                                               {kPaletteColour, kTipColour},
                                                               {kPaletteLine, kTipLine},
                                                               {kPaletteRectangle, kTipRectangle}}};

// Where the palette opens: its top-left this far right of and below the editor window's.
inline constexpr Point kPaletteOffset{5, 40};

// Runs a palette button's command; false for a control that is none of them.
bool RunPaletteCommand(Editor& editor, int control);

// The button of palette tool `index` (0 at the top) in a palette client of width x height: the
// image with a 2-pixel edge around it, centred, the gaps between and around them equal.
Rect PaletteButtonRect(int index, int width, int height);

// The about box's parts in its client area of width x height.
struct AboutLayout {
  Rect picture, name, label, version, ok;
};
AboutLayout AboutBoxLayout(int width, int height);

// The window's keyboard filter over a key-down about to reach a window of class `receiver`:
// Escape never passes, Enter only to a button; every other key passes.
bool KeyPassesFilter(uint32_t virtual_key, std::string_view receiver_class);

}  // namespace pattern
