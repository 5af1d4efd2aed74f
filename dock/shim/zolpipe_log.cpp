#include "dock/shim/zolpipe_log.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/folders.hpp"
#include "platform/loadable_module.hpp"
#include "platform/log_stamp.hpp"

namespace dock::shim {

std::filesystem::path DefaultLogFolder() {
  if (const char* folder = std::getenv("ZOLPIPE_LOG_DIR"); folder != nullptr && *folder != '\0') return folder;
  // Beside the library; a program linked with it statically is known to the loader only by how
  // it was started, so its own file is asked for instead.
  std::filesystem::path folder = platform::FolderOfLoadedCode(reinterpret_cast<const void*>(&DefaultLogFolder));
  if (folder.empty()) folder = platform::FolderOfRunningProgram();
  return LogFolderBeside(folder);
}

std::filesystem::path LogFolderBeside(const std::filesystem::path& folder) {
  if (!folder.empty() && !platform::IsInstalledFolder(folder) && platform::FolderIsWritable(folder)) return folder;
  const std::filesystem::path state = platform::StateFolder();
  platform::EnsureFolder(state);
  return state;
}

std::filesystem::path DefaultLogFile() { return DefaultLogFolder() / kLogFileName; }

ZolpipeLog::ZolpipeLog(std::filesystem::path folder)
    : file_(folder.empty() ? std::filesystem::path(kLogFileName) : folder / kLogFileName) {}

std::string LogPrefix(int hour, int minute, int second, int millisecond, unsigned long thread) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d [%lu] ", hour, minute, second, millisecond, thread);
  return text;
}

void ZolpipeLog::Line(const char* format, ...) const {
  // Most lines fit the buffer; a longer one (a long device path) is formatted again whole.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string longer;
  const char* message = buffer;
  if (needed >= static_cast<int>(sizeof buffer)) {
    longer.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    longer.resize(static_cast<size_t>(needed));
    message = longer.c_str();
  }
  va_end(again);

  const platform::LogStamp stamp = platform::CurrentLogStamp();
  const std::string prefix = LogPrefix(stamp.hour, stamp.minute, stamp.second, stamp.millisecond, stamp.thread);
  std::FILE* f = std::fopen(file_.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s%s\n", prefix.c_str(), message);
  std::fclose(f);
}

}  // namespace dock::shim
