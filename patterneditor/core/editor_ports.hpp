#pragma once
// What the editor core asks of the face that runs it: a window (Qt), or a script in tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pattern {

// The palette buttons and their images.
inline constexpr int kPaletteUndo = 1008;
inline constexpr int kPalettePen = 1010;
inline constexpr int kPaletteEraser = 1012;
inline constexpr int kPaletteColour = 1014;
inline constexpr int kPaletteLine = 1016;
inline constexpr int kPaletteRectangle = 1017;

inline constexpr int kImageUndo = 138;
inline constexpr int kImageUndoToggled = 163;
inline constexpr int kImagePenSelected = 147, kImagePen = 135;
inline constexpr int kImageEraserSelected = 151, kImageEraser = 150;
inline constexpr int kImageColour = 141, kImageColourReversed = 143;
inline constexpr int kImageLineSelected = 146, kImageLine = 134;
inline constexpr int kImageRectangleSelected = 144, kImageRectangle = 136;

class EditorView {
 public:
  virtual ~EditorView() = default;
  virtual void SetCaption(std::string_view caption) = 0;
  virtual void SetPaletteImage(int control, int image) = 0;
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;
  // Destroys the tool palette and ends the editor window.
  virtual void CloseEditor() = 0;
};

struct FileDialogRequest {
  bool save = false;
  std::string filter;             // "Description|pattern|...||"
  std::string default_extension;  // without the dot; empty for none
  std::filesystem::path start_folder;
};

struct FileChoice {
  std::filesystem::path path;  // full path
  std::string name;            // name and extension as the dialog reports it
};

class FileDialogPort {
 public:
  virtual ~FileDialogPort() = default;
  // Nothing when the user cancels.
  virtual std::optional<FileChoice> Choose(const FileDialogRequest& request) = 0;
};

class TimerPort {
 public:
  virtual ~TimerPort() = default;
  // Starts a repeating timer; returns its identifier, 0 when none could be started.
  virtual uint32_t StartTimer(uint32_t id, uint32_t period_ms) = 0;
  virtual void KillTimer(uint32_t id) = 0;
};

}  // namespace pattern
