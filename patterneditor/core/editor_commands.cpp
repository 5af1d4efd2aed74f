#include "patterneditor/core/editor_commands.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "patterneditor/core/editor.hpp"
#include "patterneditor/core/pictures.hpp"
#include "platform/window_messages.hpp"

namespace pattern {

bool RunWindowCommand(Editor& editor, int id) {
  switch (id) {
    case kIdRecord: editor.Record(); return true;
    case kIdRedo: editor.Redo(); return true;
    case kIdDelete: editor.Delete(); return true;
    case kIdPreview: editor.StartPreview(); return true;
    case kIdStop: editor.StopPreview(); return true;
    case kIdExit: case kCommandExit: editor.Exit(); return true;
    case kIdSaveAndExit: editor.SaveAndExit(); return true;
    case kCommandNew: editor.New(); return true;
    case kCommandOpen: editor.Open(); return true;
    case kCommandSave: editor.Save(); return true;
    case kCommandSaveAs: editor.SaveAs(); return true;
    case kCommandUndo: editor.Undo(); return true;
    default: return false;
  }
}

bool RunPaletteCommand(Editor& editor, int control) {
  switch (control) {
    case kPaletteUndo: editor.Undo(); return true;
    case kPalettePen: editor.SelectTool(kToolPen); return true;
    case kPaletteEraser: editor.SelectTool(kToolEraser); return true;
    case kPaletteColour: editor.ToggleColours(); return true;
    case kPaletteLine: editor.SelectTool(kToolLine); return true;
    case kPaletteRectangle: editor.SelectTool(kToolRectangle); return true;
    default: return false;
  }
}

Rect PaletteButtonRect(int index, int width, int height) {
  const int side = kPaletteImageSize + 4;
  const int count = static_cast<int>(kPaletteTools.size());
  const int gap = std::max(0, (height - count * side) / (count + 1));
  const int left = (width - side) / 2, top = gap + index * (side + gap);
  return {left, top, left + side, top + side};
}

AboutLayout AboutBoxLayout(int width, int height) {
  const int text_left = 12 + kAboutPictureSize + 14;
  AboutLayout layout;
  layout.picture = {12, 12, 12 + kAboutPictureSize, 12 + kAboutPictureSize};
  layout.name = {text_left, 12, width - 12, 30};
  layout.label = {text_left, 32, text_left + 56, 50};
  layout.version = {text_left + 58, 32, width - 12, 50};
  layout.ok = {width - 84, height - 34, width - 12, height - 10};
  return layout;
}

bool KeyPassesFilter(uint32_t virtual_key, std::string_view receiver_class) {
  if (virtual_key == platform::VK_ESCAPE) return false;
  if (virtual_key != platform::VK_RETURN) return true;
  std::string lower(receiver_class);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("button") != std::string::npos;
}

}  // namespace pattern
