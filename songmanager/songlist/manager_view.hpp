#pragma once
// What the song manager tells its face, and asks of it.
#include <cstdint>
#include <string>
#include <vector>

namespace songmanager {

// What changed, for the face to draw again.
enum Change : uint32_t {
  kSongListChanged = 1u << 0,
  kButtonsChanged = 1u << 1,
  kMemoryChanged = 1u << 2,
  kIconChanged = 1u << 3,
  kFramesChanged = 1u << 4,
  kInfoChanged = 1u << 5,
  kTreeChanged = 1u << 6,
  kCharactersChanged = 1u << 7,
  kSelectionChanged = 1u << 8,
  kStatusChanged = 1u << 9,  // the status line: the watch's state, or why a command did nothing
};

class SongManagerView {
 public:
  virtual ~SongManagerView() = default;
  // Several docks: the "Please select one Watch" dialog over these lines; the chosen line, 0
  // when it was closed without a choice.
  virtual int ChooseDock(const std::vector<std::string>& lines) = 0;
  // The main window closes (END); shutdown follows from the face's close.
  virtual void CloseMainWindow() = 0;
  virtual void Changed(uint32_t changes) = 0;
  // Long work on the card (reading songs back, comparing, syncing): `done` of `total` bytes of
  // the step `label`; false when the user asked to stop. Finished once the work ends.
  virtual bool Progress(const std::string& /*label*/, uint64_t /*done*/, uint64_t /*total*/) { return true; }
  virtual void ProgressFinished() {}
};

// What one of the extra commands did: a line per song or file, and the summary shown last.
struct ExtraReport {
  bool ok = false;
  std::vector<std::string> lines;
  std::string summary;
};

}  // namespace songmanager
