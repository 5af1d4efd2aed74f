/*
 * Lays out a column of six buttons and turns their clicks into Editor commands. A click does not
 * change any image here: the owner sets images through SetImage, which keeps the number beside the
 * icon so it can be asked for later. The button map is filled once in the constructor. The click
 * handlers hold a reference to the editor, which must therefore outlive the palette.
 */
#include "patterneditor/window/tool_palette.hpp"

#include "patterneditor/core/editor.hpp"
#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/window/pictures.hpp"

namespace pattern::window {

// There is no parent widget, so this is a window of its own and Qt will not delete it along with
// another.
ToolPalette::ToolPalette(Editor& editor, int width, int height, std::function<void()> changed)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QString());
  setObjectName("toolPalette");
  setFixedSize(width, height);
  struct PaletteTool {
    int control;
    const char* tip;
  };
  const PaletteTool tools[] = {{kPaletteUndo, kTipUndo},     {kPalettePen, kTipPen},   {kPaletteEraser, kTipEraser},
                        {kPaletteColour, kTipColour}, {kPaletteLine, kTipLine}, {kPaletteRectangle, kTipRectangle}};
  const int side = kPaletteImageSize + 4;
  const int count = static_cast<int>(std::size(tools));
  // Spreads the spare height over seven gaps: with height 220, six buttons of 32 take 192 and
  // leave 28 / 7 = 4. Too little height gives 0, and the buttons touch.
  const int gap = std::max(0, (height - count * side) / (count + 1));
  int y = gap;
  for (const PaletteTool& tool : tools) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString("palette%1").arg(tool.control));
    b->setAutoRaise(true);
    b->setIconSize(QSize(kPaletteImageSize, kPaletteImageSize));
    b->setGeometry((width - side) / 2, y, side, side);
    b->setToolTip(tool.tip);
    y += side + gap;
    buttons_[tool.control] = b;
    // Copied because the handler outlives the local table.
    const int control = tool.control;
    connect(b, &QToolButton::clicked, this, [&editor, control, changed] {
      switch (control) {
        case kPaletteUndo: editor.Undo(); break;
        case kPalettePen: editor.SelectTool(kToolPen); break;
        case kPaletteEraser: editor.SelectTool(kToolEraser); break;
        case kPaletteColour: editor.ToggleColours(); break;
        case kPaletteLine: editor.SelectTool(kToolLine); break;
        case kPaletteRectangle: editor.SelectTool(kToolRectangle); break;
        default: break;
      }
      if (changed) changed();
    });
  }
}

void ToolPalette::SetImage(int control, int image) {
  const auto it = buttons_.find(control);
  // Unknown controls are ignored, so images_ holds only controls that have a button.
  if (it == buttons_.end()) return;
  images_[control] = image;
  it->second->setIcon(QIcon(PaletteImage(image)));
}

// Gives 0 until an image has been set.
int ToolPalette::image(int control) const {
  const auto it = images_.find(control);
  return it == images_.end() ? 0 : it->second;
}

QToolButton* ToolPalette::button(int control) const {
  const auto it = buttons_.find(control);
  return it == buttons_.end() ? nullptr : it->second;
}

}  // namespace pattern::window
