#pragma once
// What a log line starts with: the local time of day to the millisecond and the calling thread's
// number, as the system numbers threads (the number a debugger or `top -H` shows).
#include <cstdint>

namespace platform {

struct LogStamp {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  unsigned long thread = 0;
};

LogStamp CurrentLogStamp();

}  // namespace platform
