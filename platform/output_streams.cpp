#include "platform/output_streams.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool StandardOutputAndErrorMeet() {
  struct stat out {}, err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  if (out.st_dev != err.st_dev || out.st_ino != err.st_ino) return false;
  return !S_ISCHR(out.st_mode) || ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
