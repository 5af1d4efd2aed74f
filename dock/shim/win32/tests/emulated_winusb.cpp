// A winusb.dll for tests (loaded only with WINEDLLOVERRIDES=winusb=n): WinUSB's calls answered by
// the emulated dock. The device file a caller opened is the dock file that dock_device_setup
// wrote, whose second line is the emulated dock's setting (emulator:IMAGE[,option=value...]).
// ZOLARIA_WINUSB_TRACE names a file that gets one line per call, for the tests to read; a dock
// file line "refuse_connect_ready" makes the dock stall the connect request while its status says
// the card is ready.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/win32/undefine_sdk_names.hpp"

#include "dock/emulator/emulator_setting.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "platform/last_error.hpp"

// WinUSB's own names, as its callers pass them (its header's names clash with the emulator's).
using WINUSB_INTERFACE_HANDLE = void*;
using PWINUSB_INTERFACE_HANDLE = void**;
#pragma pack(push, 1)
struct WINUSB_SETUP_PACKET {
  UCHAR RequestType;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Length;
};
#pragma pack(pop)
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8);
constexpr ULONG PIPE_TRANSFER_TIMEOUT = 0x03;

namespace {

using dock::usb::UsbResult;
using dock::usb::UsbStatus;

struct Interface {
  std::shared_ptr<dock::emulator::EmulatedUsbBus> bus;
  std::unique_ptr<dock::usb::UsbDevice> device;
  bool refuse_connect_ready = false;
};

std::mutex docks_lock;
// One emulated dock per setting for the process, as one dock stays plugged in between opens.
std::map<std::string, dock::emulator::EmulatedDock>& Docks() {
  static auto* docks = new std::map<std::string, dock::emulator::EmulatedDock>;
  return *docks;
}

void Trace(const char* format, ...) {
  const char* file = std::getenv("ZOLARIA_WINUSB_TRACE");
  if (file == nullptr || *file == '\0') return;
  static std::mutex lock;
  std::lock_guard guard(lock);
  FILE* out = std::fopen(file, "a");
  if (out == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  std::fclose(out);
}

BOOL Failed(UsbStatus status) {
  switch (status) {
    case UsbStatus::Timeout: ::SetLastError(platform::ERROR_SEM_TIMEOUT); break;
    case UsbStatus::Cancelled: ::SetLastError(platform::ERROR_OPERATION_ABORTED); break;
    case UsbStatus::NoDevice: ::SetLastError(ERROR_BAD_COMMAND); break;
    case UsbStatus::InvalidParam: ::SetLastError(platform::ERROR_INVALID_PARAMETER); break;
    case UsbStatus::NotSupported: ::SetLastError(ERROR_NOT_SUPPORTED); break;
    default: ::SetLastError(platform::ERROR_GEN_FAILURE); break;
  }
  return FALSE;
}

BOOL Done(const UsbResult& result, PULONG moved) {
  if (moved != nullptr) *moved = static_cast<ULONG>(result.transferred);
  return result.ok() ? TRUE : Failed(result.status);
}

// The device file's text, read through the caller's (overlapped) handle.
std::string DockFileText(HANDLE file) {
  char text[1024] = {};
  OVERLAPPED at{};
  at.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  if (!::ReadFile(file, text, sizeof text - 1, &got, &at) && ::GetLastError() == platform::ERROR_IO_PENDING)
    ::GetOverlappedResult(file, &at, &got, TRUE);
  ::CloseHandle(at.hEvent);
  return std::string(text, got);
}

Interface* Of(WINUSB_INTERFACE_HANDLE handle) { return static_cast<Interface*>(handle); }

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE out) {
  std::istringstream lines(DockFileText(file));
  std::string title, setting, option;
  std::getline(lines, title);
  std::getline(lines, setting);
  if (title != "zolaria emulated dock" || setting.empty() || out == nullptr) {
    Trace("WinUsb_Initialize refused");
    ::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  auto iface = std::make_unique<Interface>();
  while (std::getline(lines, option))
    if (option == "refuse_connect_ready") iface->refuse_connect_ready = true;
  {
    std::lock_guard guard(docks_lock);
    auto& dock = Docks()[setting];
    if (!dock.bus) dock = dock::emulator::OpenEmulatedDock(setting);
    if (!dock.bus) {
      Trace("WinUsb_Initialize no dock: %s", dock.error.c_str());
      ::SetLastError(platform::ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    iface->bus = dock.bus;
  }
  const auto present = iface->bus->List();
  if (!present.empty()) iface->device = iface->bus->Open(present.front());
  if (!iface->device) {
    Trace("WinUsb_Initialize no device");
    ::SetLastError(platform::ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  Trace("WinUsb_Initialize");
  *out = iface.release();
  return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  Trace("WinUsb_Free");
  delete Of(handle);
  return TRUE;
}

BOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET packet, PUCHAR buffer,
                                   ULONG length, PULONG moved, LPOVERLAPPED) {
  Interface* iface = Of(handle);
  Trace("WinUsb_ControlTransfer %02x %u %u %u %u", packet.RequestType, packet.Request, packet.Value, packet.Index,
        packet.Length);
  if (iface->refuse_connect_ready && packet.Request == dock::DOCK_REQ_CONNECT && packet.RequestType == 0xC1)
    return Failed(UsbStatus::Stall);
  dock::SetupPacket setup;
  setup.request_type = packet.RequestType;
  setup.request = packet.Request;
  setup.value = packet.Value;
  setup.index = packet.Index;
  setup.length = packet.Length;
  const UsbResult result = iface->device->Control(setup, std::span<uint8_t>(buffer, buffer == nullptr ? 0 : length), 0);
  if (result.ok() && iface->refuse_connect_ready && packet.Request == dock::DOCK_REQ_GET_STATUS && length >= 2)
    buffer[1] = dock::CARD_STATE_READY;
  return Done(result, moved);
}

BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG moved,
                            LPOVERLAPPED) {
  Interface* iface = Of(handle);
  const std::span<uint8_t> data(buffer, length);
  const UsbResult result =
      pipe == dock::EP_INTERRUPT ? iface->device->InterruptRead(pipe, data) : iface->device->BulkRead(pipe, data);
  if (pipe != dock::EP_INTERRUPT) Trace("WinUsb_ReadPipe %02x %lu", pipe, length);
  return Done(result, moved);
}

BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG moved,
                             LPOVERLAPPED) {
  Trace("WinUsb_WritePipe %02x %lu", pipe, length);
  return Done(Of(handle)->device->BulkWrite(pipe, std::span<const uint8_t>(buffer, length)), moved);
}

BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy, ULONG length, PVOID value) {
  if (policy != PIPE_TRANSFER_TIMEOUT || length != sizeof(ULONG) || value == nullptr) return Failed(UsbStatus::InvalidParam);
  const ULONG timeout = *static_cast<const ULONG*>(value);
  Trace("WinUsb_SetPipePolicy %02x timeout %lu", pipe, timeout);
  Of(handle)->device->SetPipeTimeout(pipe, timeout);
  return TRUE;
}

BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  Trace("WinUsb_AbortPipe %02x", pipe);
  const UsbStatus status = Of(handle)->device->AbortPipe(pipe);
  return status == UsbStatus::Ok ? TRUE : Failed(status);
}

BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  Trace("WinUsb_ResetPipe %02x", pipe);
  const UsbStatus status = Of(handle)->device->ResetPipe(pipe);
  return status == UsbStatus::Ok ? TRUE : Failed(status);
}

BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT language, PUCHAR buffer,
                                 ULONG length, PULONG moved) {
  Trace("WinUsb_GetDescriptor %u %u %04x %lu", type, index, language, length);
  if (type != dock::USB_DT_STRING) return Failed(UsbStatus::NotSupported);
  return Done(Of(handle)->device->StringDescriptor(index, language, std::span<uint8_t>(buffer, length)), moved);
}

}  // extern "C"
