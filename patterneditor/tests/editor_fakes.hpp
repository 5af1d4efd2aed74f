/*
 * Records what the editor asks of its window, dialogs and timers, and answers from values a test
 * has queued. EditorRig owns these fakes, a canvas and the editor wired to them; its helpers turn
 * cells and slots into client points and send them through ButtonDown and ButtonUp. No fake timer
 * fires by itself: a test calls TimerTick on the editor for each step of time.
 */
#pragma once
// Stand-ins for the window, the file dialogs and the timers, so tests drive every path.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patterneditor/core/editor.hpp"
#include "patterneditor/core/raster_canvas.hpp"
#include "platform/message_box.hpp"

namespace pattern::testing {

class FakeView : public EditorView {
 public:
  void SetCaption(std::string_view caption) override { captions.emplace_back(caption); }
  void SetPaletteImage(int control, int image) override {
    images[control] = image;
    image_loads.push_back({control, image});
  }
  void CaptureMouse() override { ++captures; captured = true; }
  void ReleaseMouse() override { captured = false; }
  void CloseEditor() override { ++closes; }

  std::vector<std::string> captions;
  std::map<int, int> images;
  std::vector<std::pair<int, int>> image_loads;
  int captures = 0;
  bool captured = false;
  int closes = 0;
};

class ScriptedDialogs : public FileDialogPort {
 public:
  std::optional<FileChoice> Choose(const FileDialogRequest& request) override {
    requests.push_back(request);
    // An empty queue answers like a cancelled dialog; the request is still recorded, so a test can
    // notice it.
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Pick(const std::filesystem::path& path) { answers.push_back(FileChoice{path, path.filename().string()}); }
  void Cancel() { answers.push_back(std::nullopt); }

  std::deque<std::optional<FileChoice>> answers;
  std::vector<FileDialogRequest> requests;
};

class FakeTimers : public TimerPort {
 public:
  uint32_t StartTimer(uint32_t id, uint32_t period_ms) override {
    started.push_back({id, period_ms});
    running = id;
    return id;
  }
  void KillTimer(uint32_t id) override {
    killed.push_back(id);
    // Killing some other id leaves the running one alone; 0 stands for no timer.
    if (running == id) running = 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> started;
  std::vector<uint32_t> killed;
  uint32_t running = 0;
};

// An editor over fakes, laid out with base units (7, 16) on a canvas of the window's size.
struct EditorRig {
  explicit EditorRig(EditorFolders folders = {})
      : layout(ComputeEditorLayout(DialogBaseUnits{7, 16})),
        canvas(layout.client_width, layout.client_height, kDialogGrey),
        editor(EditorPorts{canvas, view, dialogs, timers, messages}, std::move(folders)) {
    editor.Show(layout);
    editor.Paint();
  }

  // Client point in the middle of an edit grid cell.
  Point CellPoint(int c, int r) const {
    const Point g = layout.GridOrigin();
    return {g.x + 20 * c + 10, g.y + 20 * r + 10};
  }
  Point SlotPoint(int k) const {
    const Point s = layout.SlotOrigin();
    // Slots lie five to a row, 82 by 72 pixels apart, and (35, 30) is the middle of a 70 x 60 box.
    // Slot 7 is column 2, row 1, hence (s.x + 199, s.y + 102).
    return {s.x + 82 * (k % 5) + 35, s.y + 72 * (k / 5) + 30};
  }
  void Click(Point p, MouseButton b = MouseButton::Left) {
    editor.ButtonDown(b, p);
    editor.ButtonUp();
  }
  void SelectSlot(int k) { Click(SlotPoint(k)); }
  // Draws the given cells with the pen and records them into slot k.
  void RecordCells(int k, std::initializer_list<Cell> cells) {
    // Without this, cells left from an earlier call would be recorded along with the new ones.
    editor.tools().edit_grid() = {};
    for (const Cell& c : cells) Click(CellPoint(c.column, c.row));
    SelectSlot(k);
    editor.Record();
  }

  // Declaration order is construction order: the canvas takes its size from the layout, and the
  // editor is given everything above it, so it must stay last.
  EditorLayout layout;
  RasterCanvas canvas;
  FakeView view;
  ScriptedDialogs dialogs;
  FakeTimers timers;
  platform::ScriptedMessageBox messages;
  Editor editor;
};

}  // namespace pattern::testing
