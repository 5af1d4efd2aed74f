#include "platform/log_stamp.hpp"

#include <unistd.h>

#include <ctime>

namespace platform {

LogStamp CurrentLogStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  LogStamp stamp;
  stamp.hour = local.tm_hour;
  stamp.minute = local.tm_min;
  stamp.second = local.tm_sec;
  stamp.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  stamp.thread = static_cast<unsigned long>(gettid());
  return stamp;
}

}  // namespace platform
