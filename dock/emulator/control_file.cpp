#include "dock/emulator/control_file.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

namespace dock::emulator {

namespace {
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
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << DockActionWord(action) << '\n';
  out.flush();
  if (!out) {
    if (error != nullptr) *error = "cannot write " + file.string();
    return false;
  }
  return true;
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
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  offset_ = ec ? 0 : size;
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms_));
    }
  });
}

ControlFileWatcher::~ControlFileWatcher() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void ControlFileWatcher::Poll() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return;
  if (size < offset_) {  // emptied or replaced: start over from its beginning
    offset_ = 0;
    partial_.clear();
  }
  if (size == offset_) return;
  std::ifstream in(file_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk(static_cast<size_t>(size - offset_), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    // Unknown lines are passed over: the file is the owner's to write.
    if (auto action = ParseDockAction(std::string_view(partial_).substr(start, end - start)))
      ApplyDockAction(*model_, *action);
  }
  partial_.erase(0, start);
}

}  // namespace dock::emulator
