#pragma once
// The tool palette: a small popup of six image buttons (Undo, Pen, Eraser, Color, Line,
// Rectangle) that follows the editor window.
#include <QToolButton>
#include <QWidget>
#include <map>

namespace pattern {
class Editor;
}

namespace pattern::window {

class ToolPalette final : public QWidget {
 public:
  ToolPalette(Editor& editor, int width, int height);

  void SetImage(int control, int image);
  int image(int control) const;
  QToolButton* button(int control) const;

 private:
  std::map<int, QToolButton*> buttons_;
  std::map<int, int> images_;
};

}  // namespace pattern::window
