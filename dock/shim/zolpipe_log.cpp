#include "dock/shim/zolpipe_log.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace dock::shim {

std::filesystem::path DefaultLogFolder() {
  if (const char* folder = std::getenv("ZOLPIPE_LOG_DIR"); folder != nullptr && *folder != '\0') return folder;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DefaultLogFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::filesystem::path module = info.dli_fname;
  // The program itself may be named only by how it was started; ask the kernel instead.
  if (module.empty() || !module.has_parent_path() || module.is_relative()) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !module.has_parent_path()) module = self;
    else if (!ec && module.is_relative()) module = std::filesystem::absolute(module, ec);
  }
  return module.has_parent_path() ? module.parent_path() : std::filesystem::path{};
}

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

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const std::string prefix = LogPrefix(local.tm_hour, local.tm_min, local.tm_sec,
                                       static_cast<int>(now.tv_nsec / 1000000), static_cast<unsigned long>(gettid()));
  std::FILE* f = std::fopen(file_.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s%s\n", prefix.c_str(), message);
  std::fclose(f);
}

}  // namespace dock::shim
