#include "platform/log_stamp.hpp"

#include "platform/win32/system.hpp"

namespace platform {

LogStamp CurrentLogStamp() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  LogStamp stamp;
  stamp.hour = local.wHour;
  stamp.minute = local.wMinute;
  stamp.second = local.wSecond;
  stamp.millisecond = local.wMilliseconds;
  stamp.thread = ::GetCurrentThreadId();
  return stamp;
}

}  // namespace platform
