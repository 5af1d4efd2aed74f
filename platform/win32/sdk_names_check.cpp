// The platform's names of the system's constants hold the SDK's values: a Windows build does not
// compile when one differs.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <cstdint>

namespace sdk {
constexpr int64_t k_DBT_DEVICEARRIVAL = static_cast<int64_t>(DBT_DEVICEARRIVAL);
constexpr int64_t k_DBT_DEVICEREMOVECOMPLETE = static_cast<int64_t>(DBT_DEVICEREMOVECOMPLETE);
constexpr int64_t k_DBT_DEVNODES_CHANGED = static_cast<int64_t>(DBT_DEVNODES_CHANGED);
constexpr int64_t k_DIGCF_DEVICEINTERFACE = static_cast<int64_t>(DIGCF_DEVICEINTERFACE);
constexpr int64_t k_DIGCF_PRESENT = static_cast<int64_t>(DIGCF_PRESENT);
constexpr int64_t k_ERROR_ACCESS_DENIED = static_cast<int64_t>(ERROR_ACCESS_DENIED);
constexpr int64_t k_ERROR_BAD_FORMAT = static_cast<int64_t>(ERROR_BAD_FORMAT);
constexpr int64_t k_ERROR_DEVICE_NOT_CONNECTED = static_cast<int64_t>(ERROR_DEVICE_NOT_CONNECTED);
constexpr int64_t k_ERROR_DISK_FULL = static_cast<int64_t>(ERROR_DISK_FULL);
constexpr int64_t k_ERROR_FILE_NOT_FOUND = static_cast<int64_t>(ERROR_FILE_NOT_FOUND);
constexpr int64_t k_ERROR_FILE_TOO_LARGE = static_cast<int64_t>(ERROR_FILE_TOO_LARGE);
constexpr int64_t k_ERROR_GEN_FAILURE = static_cast<int64_t>(ERROR_GEN_FAILURE);
constexpr int64_t k_ERROR_INSUFFICIENT_BUFFER = static_cast<int64_t>(ERROR_INSUFFICIENT_BUFFER);
constexpr int64_t k_ERROR_INVALID_CLASS = static_cast<int64_t>(ERROR_INVALID_CLASS);
constexpr int64_t k_ERROR_INVALID_FUNCTION = static_cast<int64_t>(ERROR_INVALID_FUNCTION);
constexpr int64_t k_ERROR_INVALID_HANDLE = static_cast<int64_t>(ERROR_INVALID_HANDLE);
constexpr int64_t k_ERROR_INVALID_PARAMETER = static_cast<int64_t>(ERROR_INVALID_PARAMETER);
constexpr int64_t k_ERROR_INVALID_WINDOW_HANDLE = static_cast<int64_t>(ERROR_INVALID_WINDOW_HANDLE);
constexpr int64_t k_ERROR_IO_PENDING = static_cast<int64_t>(ERROR_IO_PENDING);
constexpr int64_t k_ERROR_MOD_NOT_FOUND = static_cast<int64_t>(ERROR_MOD_NOT_FOUND);
constexpr int64_t k_ERROR_NOT_READY = static_cast<int64_t>(ERROR_NOT_READY);
constexpr int64_t k_ERROR_NO_MORE_ITEMS = static_cast<int64_t>(ERROR_NO_MORE_ITEMS);
constexpr int64_t k_ERROR_OPERATION_ABORTED = static_cast<int64_t>(ERROR_OPERATION_ABORTED);
constexpr int64_t k_ERROR_PATH_NOT_FOUND = static_cast<int64_t>(ERROR_PATH_NOT_FOUND);
constexpr int64_t k_ERROR_PROC_NOT_FOUND = static_cast<int64_t>(ERROR_PROC_NOT_FOUND);
constexpr int64_t k_ERROR_READ_FAULT = static_cast<int64_t>(ERROR_READ_FAULT);
constexpr int64_t k_ERROR_SEM_TIMEOUT = static_cast<int64_t>(ERROR_SEM_TIMEOUT);
constexpr int64_t k_ERROR_SHARING_VIOLATION = static_cast<int64_t>(ERROR_SHARING_VIOLATION);
constexpr int64_t k_ERROR_SUCCESS = static_cast<int64_t>(ERROR_SUCCESS);
constexpr int64_t k_ERROR_WRITE_FAULT = static_cast<int64_t>(ERROR_WRITE_FAULT);
constexpr int64_t k_ERROR_WRITE_PROTECT = static_cast<int64_t>(ERROR_WRITE_PROTECT);
constexpr int64_t k_IDCANCEL = static_cast<int64_t>(IDCANCEL);
constexpr int64_t k_IDOK = static_cast<int64_t>(IDOK);
constexpr int64_t k_INFINITE = static_cast<int64_t>(INFINITE);
constexpr int64_t k_SPINT_ACTIVE = static_cast<int64_t>(SPINT_ACTIVE);
constexpr int64_t k_USER_TIMER_MINIMUM = static_cast<int64_t>(USER_TIMER_MINIMUM);
constexpr int64_t k_VK_ESCAPE = static_cast<int64_t>(VK_ESCAPE);
constexpr int64_t k_VK_RETURN = static_cast<int64_t>(VK_RETURN);
constexpr int64_t k_WM_COMMAND = static_cast<int64_t>(WM_COMMAND);
constexpr int64_t k_WM_DESTROY = static_cast<int64_t>(WM_DESTROY);
constexpr int64_t k_WM_DEVICECHANGE = static_cast<int64_t>(WM_DEVICECHANGE);
constexpr int64_t k_WM_INITDIALOG = static_cast<int64_t>(WM_INITDIALOG);
constexpr int64_t k_WM_KEYDOWN = static_cast<int64_t>(WM_KEYDOWN);
constexpr int64_t k_WM_SHOWWINDOW = static_cast<int64_t>(WM_SHOWWINDOW);
constexpr int64_t k_WM_TIMER = static_cast<int64_t>(WM_TIMER);
constexpr int64_t k_WM_USER = static_cast<int64_t>(WM_USER);
}  // namespace sdk

#include "platform/win32/undefine_sdk_names.hpp"

#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/device_notification.hpp"
#include "platform/event.hpp"
#include "platform/last_error.hpp"
#include "platform/profile.hpp"
#include "platform/window_messages.hpp"

namespace {
static_assert(static_cast<int64_t>(platform::DBT_DEVICEARRIVAL) == sdk::k_DBT_DEVICEARRIVAL, "DBT_DEVICEARRIVAL");
static_assert(static_cast<int64_t>(platform::DBT_DEVICEREMOVECOMPLETE) == sdk::k_DBT_DEVICEREMOVECOMPLETE, "DBT_DEVICEREMOVECOMPLETE");
static_assert(static_cast<int64_t>(platform::DBT_DEVNODES_CHANGED) == sdk::k_DBT_DEVNODES_CHANGED, "DBT_DEVNODES_CHANGED");
static_assert(static_cast<int64_t>(platform::DIGCF_DEVICEINTERFACE) == sdk::k_DIGCF_DEVICEINTERFACE, "DIGCF_DEVICEINTERFACE");
static_assert(static_cast<int64_t>(platform::DIGCF_PRESENT) == sdk::k_DIGCF_PRESENT, "DIGCF_PRESENT");
static_assert(static_cast<int64_t>(platform::ERROR_ACCESS_DENIED) == sdk::k_ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED");
static_assert(static_cast<int64_t>(platform::ERROR_BAD_FORMAT) == sdk::k_ERROR_BAD_FORMAT, "ERROR_BAD_FORMAT");
static_assert(static_cast<int64_t>(platform::ERROR_DEVICE_NOT_CONNECTED) == sdk::k_ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED");
static_assert(static_cast<int64_t>(platform::ERROR_DISK_FULL) == sdk::k_ERROR_DISK_FULL, "ERROR_DISK_FULL");
static_assert(static_cast<int64_t>(platform::ERROR_FILE_NOT_FOUND) == sdk::k_ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND");
static_assert(static_cast<int64_t>(platform::ERROR_FILE_TOO_LARGE) == sdk::k_ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE");
static_assert(static_cast<int64_t>(platform::ERROR_GEN_FAILURE) == sdk::k_ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE");
static_assert(static_cast<int64_t>(platform::ERROR_INSUFFICIENT_BUFFER) == sdk::k_ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER");
static_assert(static_cast<int64_t>(platform::ERROR_INVALID_CLASS) == sdk::k_ERROR_INVALID_CLASS, "ERROR_INVALID_CLASS");
static_assert(static_cast<int64_t>(platform::ERROR_INVALID_FUNCTION) == sdk::k_ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION");
static_assert(static_cast<int64_t>(platform::ERROR_INVALID_HANDLE) == sdk::k_ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE");
static_assert(static_cast<int64_t>(platform::ERROR_INVALID_PARAMETER) == sdk::k_ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER");
static_assert(static_cast<int64_t>(platform::ERROR_INVALID_WINDOW_HANDLE) == sdk::k_ERROR_INVALID_WINDOW_HANDLE, "ERROR_INVALID_WINDOW_HANDLE");
static_assert(static_cast<int64_t>(platform::ERROR_IO_PENDING) == sdk::k_ERROR_IO_PENDING, "ERROR_IO_PENDING");
static_assert(static_cast<int64_t>(platform::ERROR_MOD_NOT_FOUND) == sdk::k_ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND");
static_assert(static_cast<int64_t>(platform::ERROR_NOT_READY) == sdk::k_ERROR_NOT_READY, "ERROR_NOT_READY");
static_assert(static_cast<int64_t>(platform::ERROR_NO_MORE_ITEMS) == sdk::k_ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS");
static_assert(static_cast<int64_t>(platform::ERROR_OPERATION_ABORTED) == sdk::k_ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED");
static_assert(static_cast<int64_t>(platform::ERROR_PATH_NOT_FOUND) == sdk::k_ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND");
static_assert(static_cast<int64_t>(platform::ERROR_PROC_NOT_FOUND) == sdk::k_ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND");
static_assert(static_cast<int64_t>(platform::ERROR_READ_FAULT) == sdk::k_ERROR_READ_FAULT, "ERROR_READ_FAULT");
static_assert(static_cast<int64_t>(platform::ERROR_SEM_TIMEOUT) == sdk::k_ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT");
static_assert(static_cast<int64_t>(platform::ERROR_SHARING_VIOLATION) == sdk::k_ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION");
static_assert(static_cast<int64_t>(platform::ERROR_SUCCESS) == sdk::k_ERROR_SUCCESS, "ERROR_SUCCESS");
static_assert(static_cast<int64_t>(platform::ERROR_WRITE_FAULT) == sdk::k_ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT");
static_assert(static_cast<int64_t>(platform::ERROR_WRITE_PROTECT) == sdk::k_ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT");
static_assert(static_cast<int64_t>(platform::IDCANCEL) == sdk::k_IDCANCEL, "IDCANCEL");
static_assert(static_cast<int64_t>(platform::IDOK) == sdk::k_IDOK, "IDOK");
static_assert(static_cast<int64_t>(platform::INFINITE) == sdk::k_INFINITE, "INFINITE");
static_assert(static_cast<int64_t>(platform::SPINT_ACTIVE) == sdk::k_SPINT_ACTIVE, "SPINT_ACTIVE");
static_assert(static_cast<int64_t>(platform::USER_TIMER_MINIMUM) == sdk::k_USER_TIMER_MINIMUM, "USER_TIMER_MINIMUM");
static_assert(static_cast<int64_t>(platform::VK_ESCAPE) == sdk::k_VK_ESCAPE, "VK_ESCAPE");
static_assert(static_cast<int64_t>(platform::VK_RETURN) == sdk::k_VK_RETURN, "VK_RETURN");
static_assert(static_cast<int64_t>(platform::WM_COMMAND) == sdk::k_WM_COMMAND, "WM_COMMAND");
static_assert(static_cast<int64_t>(platform::WM_DESTROY) == sdk::k_WM_DESTROY, "WM_DESTROY");
static_assert(static_cast<int64_t>(platform::WM_DEVICECHANGE) == sdk::k_WM_DEVICECHANGE, "WM_DEVICECHANGE");
static_assert(static_cast<int64_t>(platform::WM_INITDIALOG) == sdk::k_WM_INITDIALOG, "WM_INITDIALOG");
static_assert(static_cast<int64_t>(platform::WM_KEYDOWN) == sdk::k_WM_KEYDOWN, "WM_KEYDOWN");
static_assert(static_cast<int64_t>(platform::WM_SHOWWINDOW) == sdk::k_WM_SHOWWINDOW, "WM_SHOWWINDOW");
static_assert(static_cast<int64_t>(platform::WM_TIMER) == sdk::k_WM_TIMER, "WM_TIMER");
static_assert(static_cast<int64_t>(platform::WM_USER) == sdk::k_WM_USER, "WM_USER");
// The SDK's INVALID_HANDLE_VALUE is the handle (HANDLE)(LONG_PTR)-1, no constant expression: a
// device handle is pointer-sized, and none is all ones.
static_assert(sizeof(platform::DeviceHandle) == sizeof(void*), "DeviceHandle");
static_assert(platform::INVALID_HANDLE_VALUE == static_cast<uintptr_t>(intptr_t{-1}), "INVALID_HANDLE_VALUE");
}  // namespace
