#pragma once
// The tool palette: a small popup of six image buttons (Undo, Pen, Eraser, Color, Line,
// Rectangle) that follows the editor window.
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <map>

namespace pattern {
class Editor;
}

namespace pattern::window {

class ToolPalette final : public QWidget {
 public:
  // `changed` runs after every command, so the window redraws what the command changed.
  ToolPalette(Editor& editor, int width, int height, std::function<void()> changed);

  void SetImage(int control, int image);
  int image(int control) const;
  QToolButton* button(int control) const;

 private:
  std::map<int, QToolButton*> buttons_;
  std::map<int, int> images_;
};

}  // namespace pattern::window
