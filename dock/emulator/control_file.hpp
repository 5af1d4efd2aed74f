#pragma once
// Steering an emulated dock that runs inside another program: actions are appended, one per
// line, to a control file beside the card image (IMAGE.control), and every dock opened on that
// image applies the lines written after it opened. So an owner trying the software without
// hardware can take the watch out or unplug the dock while the song manager runs.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "dock/emulator/dock_model.hpp"

namespace dock::emulator {

enum class DockAction { WatchIn, WatchOut, Unplug, Replug };

// "watch-in", "watch-out", "unplug", "replug".
std::optional<DockAction> ParseDockAction(std::string_view word);
const char* DockActionWord(DockAction action);
std::filesystem::path ControlFilePath(const std::string& image);
// Appends the action for the docks on `image`; false with a message when the file can't be written.
bool SendDockAction(const std::string& image, DockAction action, std::string* error);
void ApplyDockAction(DockModel& model, DockAction action);

// Reads the control file of the model's image every `period_ms` and applies new whole lines;
// what the file held before the watcher started is not applied again. The file is read without
// blocking and bounded: one that jumps by more than a run of orders (a sparse truncate) is taken
// from its new end, and a FIFO or device in its place is passed over.
class ControlFileWatcher {
 public:
  ControlFileWatcher(std::shared_ptr<DockModel> model, std::string image, uint32_t period_ms = 100);
  ~ControlFileWatcher();
  ControlFileWatcher(const ControlFileWatcher&) = delete;
  ControlFileWatcher& operator=(const ControlFileWatcher&) = delete;

 private:
  void Poll();
  std::shared_ptr<DockModel> model_;
  std::filesystem::path file_;
  uint32_t period_ms_;
  uintmax_t offset_ = 0;
  std::string partial_;  // a line not yet ended
  std::mutex stop_m_;
  std::condition_variable stop_told_;
  bool stop_ = false;  // under stop_m_
  std::thread thread_;
};

}  // namespace dock::emulator
