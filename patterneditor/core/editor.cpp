#include "patterneditor/core/editor.hpp"

#include "patterneditor/core/editor_messages.hpp"
#include "platform/file_version.hpp"
#include "platform/folders.hpp"

namespace pattern {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

Editor::Editor(EditorPorts ports, EditorFolders folders)
    : ports_(ports),
      folders_(std::move(folders)),
      layout_(ComputeEditorLayout(DialogBaseUnits{})),
      tools_(ports.canvas, ports.view),
      slots_(ports.canvas),
      preview_(ports.canvas, ports.timers, slots_) {
  tools_.ClearEditing();
  SetCaption(kProgramName);
  Show(layout_);
}

void Editor::Show(const EditorLayout& layout) {
  layout_ = layout;
  tools_.SetGridOrigin(layout.GridOrigin());
  slots_.SetOrigin(layout.SlotOrigin());
  preview_.SetOrigin(layout.PreviewOrigin());
}

void Editor::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  ports_.view.SetCaption(caption_);
}

void Editor::CaptionFor(const std::string& name) { SetCaption(std::string(kProgramName) + " - [ " + name + " ]"); }

void Editor::Error(const char* text, const char* caption) {
  ports_.messages.Show({text, caption, MessageIcon::Error, MessageButtons::Ok});
}

void Editor::PaintBackground() {
  Canvas& canvas = ports_.canvas;
  auto box = [&](Point a) {
    const Rect r{a.x + 8, a.y - 29, a.x + 158, a.y + 101};
    canvas.FillRect(r, kWhite);
    OutlineRect(canvas, r, 2, kBlack);
  };
  box(layout_.edit_anchor);
  const Point g = layout_.GridOrigin();
  for (int k = 0; k <= kColumns; ++k)
    canvas.Line({g.x + kCellPitch * k, g.y}, {g.x + kCellPitch * k, g.y + kGridHeight}, 2, kGridLineGrey);
  for (int k = 0; k <= kRows; ++k)
    canvas.Line({g.x, g.y + kCellPitch * k}, {g.x + kGridWidth, g.y + kCellPitch * k}, 2, kGridLineGrey);
  box(layout_.preview_anchor);
  slots_.FillEmptyBoxes();
}

void Editor::Paint() {
  slots_.set_painting(true);
  PaintBackground();
  tools_.DrawCellGrid(tools_.edit_grid());
  slots_.DrawAllSlots();
  if (slots_.has_selection()) slots_.DrawHighlight();
  slots_.set_painting(false);
}

void Editor::ButtonDown(MouseButton button, Point p) {
  if (!tools_.ButtonPressed(button, p)) slots_.SelectAt(p);
}

void Editor::Record() {
  if (!slots_.has_selection()) {
    // Said where the owner looks, instead of nothing happening.
    ports_.messages.Show({kNoSlotText, kProgramName, MessageIcon::Information, MessageButtons::Ok});
    return;
  }
  const int k = slots_.selected();
  slots_.grid(k) = tools_.edit_grid();
  slots_.DrawSlot(k);
  preview_.RecountFrames();
}

void Editor::Redo() {
  if (!slots_.has_selection()) return;
  const int k = slots_.selected();
  if (slots_.non_empty(k))
    tools_.edit_grid() = slots_.grid(k);
  else
    tools_.edit_grid() = {};
  tools_.DrawCellGrid(tools_.edit_grid());
}

void Editor::Delete() {
  if (!slots_.has_selection()) return;
  const int k = slots_.selected();
  slots_.grid(k) = {};
  if (slots_.non_empty(k)) slots_.flags(k) = static_cast<uint8_t>(slots_.flags(k) | kSlotModified);
  slots_.DrawSlot(k);
  if (slots_.CountFrames() == 0) {
    preview_.Stop();
    PaintBackground();
    tools_.DrawCellGrid(tools_.edit_grid());
  }
  preview_.RecountFrames();
}

MessageAnswer Editor::AskToSave() {
  if (!slots_.AnyModified()) return MessageAnswer::No;
  return ports_.messages.Show({kSaveChangesText, kConfirmCaption, MessageIcon::Question, MessageButtons::YesNoCancel});
}

bool Editor::ReadPatternFile(const std::filesystem::path& path) {
  const ImageLoad load = LoadPatternImage(path, image_);
  if (load == ImageLoad::CannotOpen) {
    Error(kCannotOpenText, kFileErrorCaption);
    return false;
  }
  if (load == ImageLoad::TooShort || !FrameCountValid(image_)) {
    Error(kFormatErrorText, kFormatErrorCaption);
    return false;
  }
  const int n = image_[0];
  for (int k = 0; k < kMaxFrames; ++k) {
    uint8_t& flags = slots_.flags(k);
    bool non_empty = false;
    if (k < n) {
      const auto frame = UnpackFrame(std::span<const uint8_t, kSegmentByteCount>(image_.data() + FrameOffset(k),
                                                                                kSegmentByteCount));
      slots_.grid(k) = frame.cells;
      non_empty = frame.non_empty;
    }
    flags = static_cast<uint8_t>(non_empty ? (flags | kSlotNonEmpty) : (flags & ~kSlotNonEmpty));
  }
  PaintBackground();
  tools_.DrawCellGrid(tools_.edit_grid());
  slots_.DrawAllSlots();
  slots_.ClearModified();
  return true;
}

bool Editor::WritePatternFile(const std::filesystem::path& path) {
  EncodeFrames(slots_.all_grids(), slots_.all_flags(), image_);
  return WriteChecked(path) == SaveOutcome::Written;
}

SaveOutcome Editor::WriteChecked(const std::filesystem::path& path) {
  if (!StorePatternImage(path, image_)) {
    // The changes are still unsaved: keep them marked so that leaving asks again.
    Error(kCannotWriteText, kFileErrorCaption);
    return SaveOutcome::WriteFailed;
  }
  slots_.ClearModified();
  return SaveOutcome::Written;
}

void Editor::New() {
  const MessageAnswer answer = AskToSave();
  if (answer == MessageAnswer::Cancel) return;
  if (answer == MessageAnswer::Yes) {
    const SaveOutcome saved = Save();
    // A save the user asked for and then cancelled, or that failed, keeps the pattern.
    if (saved == SaveOutcome::Cancelled || saved == SaveOutcome::WriteFailed) return;
  }
  preview_.Stop();
  for (int k = 0; k < kMaxFrames; ++k)
    slots_.flags(k) = static_cast<uint8_t>(slots_.flags(k) & ~(kSlotNonEmpty | kSlotModified));
  tools_.ClearEditing();
  file_name_ = kNoFileName;
  SetCaption(kProgramName);
  PaintBackground();
  slots_.DrawAllSlots();
}

void Editor::Open() {
  const MessageAnswer answer = AskToSave();
  if (answer == MessageAnswer::Cancel) return;
  if (answer == MessageAnswer::Yes) {
    const SaveOutcome saved = Save();
    if (saved == SaveOutcome::Cancelled || saved == SaveOutcome::WriteFailed) return;
  }
  FileDialogRequest request;
  request.save = false;
  request.filter = kPatternDialogFilter;
  request.start_folder = folders_.open;
  const auto choice = ports_.dialogs.Choose(request);
  if (!choice) {
    preview_.RecountFrames();
    return;
  }
  CaptionFor(choice->name);
  file_name_ = choice->path.string();
  if (ReadPatternFile(choice->path)) preview_.RecountFrames();
}

void Editor::OpenNamedFile(const std::filesystem::path& path) {
  CaptionFor(path.filename().string());
  file_name_ = path.string();
  if (ReadPatternFile(path)) preview_.RecountFrames();
}

SaveOutcome Editor::Save() {
  if (file_name_ == kNoFileName) return SaveAs();
  if (slots_.CountFrames() == 0) {
    Error(kNoDataText, kNoDataCaption);
    return SaveOutcome::NothingToSave;
  }
  EncodeFrames(slots_.all_grids(), slots_.all_flags(), image_);
  return WriteChecked(file_name_);
}

SaveOutcome Editor::SaveAs() {
  if (slots_.CountFrames() == 0) {
    Error(kNoDataText, kNoDataCaption);
    return SaveOutcome::NothingToSave;
  }
  EncodeFrames(slots_.all_grids(), slots_.all_flags(), image_);
  platform::EnsureFolder(folders_.save);
  FileDialogRequest request;
  request.save = true;
  request.filter = kPatternDialogFilter;
  request.default_extension = kPatternExtension;
  request.start_folder = folders_.save;
  const auto choice = ports_.dialogs.Choose(request);
  if (!choice) {
    save_as_cancelled_ = 1;
    return SaveOutcome::Cancelled;
  }
  file_name_ = choice->path.string();
  const SaveOutcome outcome = WriteChecked(choice->path);
  CaptionFor(choice->name);
  return outcome;
}

void Editor::Close() {
  preview_.Stop();
  closed_ = true;
  ports_.view.CloseEditor();
}

void Editor::Exit() {
  save_as_cancelled_ = 0;
  const MessageAnswer answer = AskToSave();
  if (answer == MessageAnswer::Cancel) return;
  SaveOutcome saved = SaveOutcome::Written;
  if (answer == MessageAnswer::Yes) saved = Save();
  if (save_as_cancelled_ || saved == SaveOutcome::WriteFailed) {
    save_as_cancelled_ = 0;
    return;
  }
  Close();
}

void Editor::SaveAndExit() {
  save_as_cancelled_ = 0;
  SaveOutcome saved = SaveOutcome::Written;
  if (slots_.AnyModified()) saved = Save();
  if (save_as_cancelled_ || saved == SaveOutcome::WriteFailed) {
    save_as_cancelled_ = 0;
    return;
  }
  Close();
}

std::string Editor::AboutVersionText() const {
  return platform::ReadFileVersion(folders_.program / kExecutableName).value_or(kNoVersionText);
}

}  // namespace pattern
