#pragma once
// The editor window's logic: edit grid and tools, frame slots, preview, the file image and the
// file commands with their prompts. The window only draws the canvas and forwards input.
#include <filesystem>
#include <string>

#include "patterneditor/core/drawing_tools.hpp"
#include "patterneditor/core/editor_layout.hpp"
#include "patterneditor/core/editor_ports.hpp"
#include "patterneditor/core/frame_slots.hpp"
#include "patterneditor/core/pattern_file.hpp"
#include "patterneditor/core/preview.hpp"
#include "platform/message_box.hpp"

namespace pattern {

struct EditorPorts {
  Canvas& canvas;
  EditorView& view;
  FileDialogPort& dialogs;
  TimerPort& timers;
  platform::MessageBoxPort& messages;
};

struct EditorFolders {
  std::filesystem::path program;  // the folder of the running program (about box)
  std::filesystem::path open;     // where the open dialog starts
  std::filesystem::path save;     // where the save dialog starts
};

enum class SaveOutcome { Written, NothingToSave, Cancelled, WriteFailed };

class Editor {
 public:
  Editor(EditorPorts ports, EditorFolders folders);

  // The window was shown: the drawing origins follow the frame anchors.
  void Show(const EditorLayout& layout);
  void Paint();
  void PaintBackground();

  // Mouse input in client coordinates.
  void ButtonDown(MouseButton button, Point p);
  void PointerMoved(Point p, uint32_t flags) { tools_.PointerMoved(p, flags); }
  void ButtonUp() { tools_.ButtonReleased(); }

  // Buttons.
  void Record();
  void Redo();
  void Delete();
  void StartPreview() { preview_.Start(); }
  void StopPreview() { preview_.Stop(); }
  void TimerTick() { preview_.Tick(); }

  // Menu and palette commands.
  void New();
  void Open();
  SaveOutcome Save();
  SaveOutcome SaveAs();
  void Exit();
  void SaveAndExit();
  void Undo() { tools_.Undo(); }
  void SelectTool(uint16_t tool) { tools_.SelectTool(tool); }
  void ToggleColours() { tools_.ToggleColours(); }

  platform::MessageAnswer AskToSave();
  // A file named from outside (the command line, a file manager): opened as Open opens the one
  // chosen in its dialog, without the dialog and without a question (nothing is edited yet).
  void OpenNamedFile(const std::filesystem::path& path);
  // Reads a file into the image and the slots; false on any failure (already reported).
  bool ReadPatternFile(const std::filesystem::path& path);
  // Encodes the slots into the image and writes it; false when the file could not be written.
  bool WritePatternFile(const std::filesystem::path& path);

  // "FileVersion" of the program file in the program folder, or "---".
  std::string AboutVersionText() const;

  const std::string& caption() const { return caption_; }
  const std::string& file_name() const { return file_name_; }
  bool closed() const { return closed_; }
  bool save_as_cancelled() const { return save_as_cancelled_ != 0; }
  const PatternFileImage& image() const { return image_; }
  const EditorLayout& layout() const { return layout_; }
  const EditorFolders& folders() const { return folders_; }
  DrawingTools& tools() { return tools_; }
  const DrawingTools& tools() const { return tools_; }
  FrameSlots& slots() { return slots_; }
  const FrameSlots& slots() const { return slots_; }
  const Preview& preview() const { return preview_; }

 private:
  void SetCaption(std::string caption);
  void CaptionFor(const std::string& name);
  void Error(const char* text, const char* caption);
  void Close();
  SaveOutcome WriteChecked(const std::filesystem::path& path);

  EditorPorts ports_;
  EditorFolders folders_;
  EditorLayout layout_;
  DrawingTools tools_;
  FrameSlots slots_;
  Preview preview_;
  PatternFileImage image_{};
  std::string file_name_ = kNoFileName;
  std::string caption_;
  uint8_t save_as_cancelled_ = 0;
  bool closed_ = false;
};

}  // namespace pattern
