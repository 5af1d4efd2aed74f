#include "platform/last_error.hpp"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

#ifdef _WIN32
// On Windows the code is the system's own, so that a host's GetLastError() reads what we set.
uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }
#else
namespace {
thread_local uint32_t t_last_error = ERROR_SUCCESS;
}

uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t code) { t_last_error = code; }
#endif

const char* ErrorName(uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS: return "ERROR_SUCCESS";
    case ERROR_INVALID_FUNCTION: return "ERROR_INVALID_FUNCTION";
    case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_BAD_FORMAT: return "ERROR_BAD_FORMAT";
    case ERROR_WRITE_PROTECT: return "ERROR_WRITE_PROTECT";
    case ERROR_NOT_READY: return "ERROR_NOT_READY";
    case ERROR_WRITE_FAULT: return "ERROR_WRITE_FAULT";
    case ERROR_READ_FAULT: return "ERROR_READ_FAULT";
    case ERROR_GEN_FAILURE: return "ERROR_GEN_FAILURE";
    case ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case ERROR_SEM_TIMEOUT: return "ERROR_SEM_TIMEOUT";
    case ERROR_MOD_NOT_FOUND: return "ERROR_MOD_NOT_FOUND";
    case ERROR_PROC_NOT_FOUND: return "ERROR_PROC_NOT_FOUND";
    case ERROR_INSUFFICIENT_BUFFER: return "ERROR_INSUFFICIENT_BUFFER";
    case ERROR_NO_MORE_ITEMS: return "ERROR_NO_MORE_ITEMS";
    case ERROR_OPERATION_ABORTED: return "ERROR_OPERATION_ABORTED";
    case ERROR_IO_PENDING: return "ERROR_IO_PENDING";
    case ERROR_DEVICE_NOT_CONNECTED: return "ERROR_DEVICE_NOT_CONNECTED";
    default: {
      thread_local char text[24];
      std::snprintf(text, sizeof text, "error %u", code);
      return text;
    }
  }
}

}  // namespace platform
