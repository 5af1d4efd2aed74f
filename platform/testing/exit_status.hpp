#pragma once
// The exit code of a command std::system ran, on every system; -1 when a signal ended it.
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace zolaria::testing {

inline int ExitCodeOfSystem(int status) {
#ifdef _WIN32
  return status;  // the command's own exit code
#else
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace zolaria::testing
