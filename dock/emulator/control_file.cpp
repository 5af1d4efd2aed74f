#include "dock/emulator/control_file.hpp"

#include <chrono>
#include <span>

#include "platform/append_file.hpp"
#include "platform/bounded_file.hpp"

namespace dock::emulator {

namespace {
// The file is read without blocking and never more than this at a time: a file grown by a
// sparse truncate or a runaway writer must not take the dock's memory.
const platform::FileRule kControlFileRule{"dock control file", ~uint64_t{0}, platform::kRegularFile};
constexpr uint64_t kMostReadAtOnce = 64 * 1024;
// No order is longer than this; a line that is still not ended is not one of ours.
constexpr size_t kLongestLine = 256;

constexpr struct {
  DockAction action;
  const char* word;
} kActions[] = {{DockAction::WatchIn, "watch-in"},
                {DockAction::WatchOut, "watch-out"},
                {DockAction::Unplug, "unplug"},
                {DockAction::Replug, "replug"}};
}  // namespace

std::optional<DockAction> ParseDockAction(std::string_view word) {
  while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.remove_suffix(1);
  for (const auto& a : kActions)
    if (word == a.word) return a.action;
  return std::nullopt;
}

const char* DockActionWord(DockAction action) {
  for (const auto& a : kActions)
    if (a.action == action) return a.word;
  return "?";
}

std::filesystem::path ControlFilePath(const std::string& image) { return image + ".control"; }

bool SendDockAction(const std::string& image, DockAction action, std::string* error) {
  const auto file = ControlFilePath(image);
  // A FIFO nobody reads in the file's place would otherwise block here for good.
  const auto written = platform::AppendToFile(file, std::string(DockActionWord(action)) + "\n");
  if (!written.ok && error != nullptr) *error = "cannot write " + written.error;
  return written.ok;
}

void ApplyDockAction(DockModel& model, DockAction action) {
  switch (action) {
    case DockAction::WatchIn: model.InsertWatch(); break;
    case DockAction::WatchOut: model.RemoveWatch(); break;
    case DockAction::Unplug: model.Unplug(); break;
    case DockAction::Replug: model.Replug(); break;
  }
}

ControlFileWatcher::ControlFileWatcher(std::shared_ptr<DockModel> model, std::string image, uint32_t period_ms)
    : model_(std::move(model)), file_(ControlFilePath(image)), period_ms_(period_ms) {
  platform::BoundedFile file(file_, kControlFileRule);
  offset_ = file.is_open() ? file.size() : 0;
  thread_ = std::thread([this] {
    std::unique_lock lock(stop_m_);
    while (!stop_) {
      lock.unlock();
      Poll();
      lock.lock();
      // Told to stop, the watcher leaves at once rather than at the end of its period.
      stop_told_.wait_for(lock, std::chrono::milliseconds(period_ms_), [this] { return stop_; });
    }
  });
}

ControlFileWatcher::~ControlFileWatcher() {
  {
    std::lock_guard lock(stop_m_);
    stop_ = true;
  }
  stop_told_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ControlFileWatcher::Poll() {
  // A FIFO or device put in the file's place is passed over rather than waited on.
  platform::BoundedFile file(file_, kControlFileRule);
  if (!file.is_open()) return;
  const uint64_t size = file.size();
  if (size < offset_) {  // emptied or replaced: start over from its beginning
    offset_ = 0;
    partial_.clear();
  }
  if (size == offset_) return;
  // More than a run of orders at once was not written by one: take the file from its new end.
  if (size - offset_ > kMostReadAtOnce) {
    offset_ = size;
    partial_.clear();
    return;
  }
  std::string chunk(static_cast<size_t>(size - offset_), '\0');
  if (!file.ReadAt(offset_, std::span(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size()))) return;
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    // Unknown lines are passed over: the file is the owner's to write.
    if (auto action = ParseDockAction(std::string_view(partial_).substr(start, end - start)))
      ApplyDockAction(*model_, *action);
  }
  partial_.erase(0, start);
  if (partial_.size() > kLongestLine) partial_.clear();
}

}  // namespace dock::emulator
