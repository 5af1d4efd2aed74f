#include "patterneditor/window/tool_palette.hpp"

#include "patterneditor/core/editor.hpp"
#include "patterneditor/core/editor_commands.hpp"
#include "patterneditor/window/pictures.hpp"

namespace pattern::window {

ToolPalette::ToolPalette(Editor& editor, int width, int height, std::function<void()> changed)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QString());
  setObjectName("toolPalette");
  setFixedSize(width, height);
  for (size_t index = 0; index < kPaletteTools.size(); ++index) {
    const PaletteTool& tool = kPaletteTools[index];
    const Rect r = PaletteButtonRect(static_cast<int>(index), width, height);
    auto* b = new QToolButton(this);
    b->setObjectName(QString("palette%1").arg(tool.control));
    b->setAutoRaise(true);
    b->setIconSize(QSize(kPaletteImageSize, kPaletteImageSize));
    b->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    b->setToolTip(tool.tip);
    buttons_[tool.control] = b;
    const int control = tool.control;
    connect(b, &QToolButton::clicked, this, [&editor, control, changed] {
      RunPaletteCommand(editor, control);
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
