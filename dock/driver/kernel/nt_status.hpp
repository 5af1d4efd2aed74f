#pragma once
// The kernel's status codes the driver completes requests with, the USB bus driver's status
// codes of a transfer, and the Win32 error a caller of the device calls sees for each.
#include <cstdint>

namespace dock::driver::kernel {

using NTSTATUS = uint32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = 0x80000011;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = 0xC0000002;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = 0xC0000010;
inline constexpr NTSTATUS STATUS_NO_MEMORY = 0xC0000017;
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = 0xC0000023;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = 0xC0000043;
inline constexpr NTSTATUS STATUS_DELETE_PENDING = 0xC0000056;
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = 0xC000009A;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = 0xC000009D;
inline constexpr NTSTATUS STATUS_DEVICE_POWER_FAILURE = 0xC000009E;
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = 0xC00000A3;
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = 0xC00000B5;
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
inline constexpr NTSTATUS STATUS_CANCELLED = 0xC0000120;
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = 0xC0000184;

constexpr bool NT_SUCCESS(NTSTATUS status) { return status < 0x80000000u; }

// Win32 errors that have no home in the platform's list.
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_BAD_COMMAND = 22;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;

// The Win32 error the caller sees for a completed request's status (0 for success).
uint32_t Win32ErrorOf(NTSTATUS status);
const char* StatusName(NTSTATUS status);

// Status of a USB request block as the bus driver reports it; the top bits say error (0x8...)
// and, in addition, halted endpoint (0xC...).
using USBD_STATUS = uint32_t;
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
inline constexpr USBD_STATUS USBD_STATUS_HALTED = 0xC0000000;
inline constexpr USBD_STATUS USBD_STATUS_ERROR = 0x80000000;
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = 0xC0000004;
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = 0xC0000005;
inline constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = 0xC000000C;
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = 0x80000300;
inline constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = 0xC0000E00;
inline constexpr USBD_STATUS USBD_STATUS_TIMEOUT = 0xC0006000;
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = 0xC0010000;
inline constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = 0xC0000011;

constexpr bool USBD_SUCCESS(USBD_STATUS status) { return (status & USBD_STATUS_ERROR) == 0; }
// A stall, reported with or without the halted bit.
constexpr bool IsStall(USBD_STATUS status) { return (status | USBD_STATUS_HALTED) == USBD_STATUS_STALL_PID; }
constexpr bool IsNotResponding(USBD_STATUS status) {
  return (status | USBD_STATUS_HALTED) == USBD_STATUS_DEV_NOT_RESPONDING;
}
// The request's status for a failed transfer.
NTSTATUS StatusOfUsbd(USBD_STATUS status);

}  // namespace dock::driver::kernel
