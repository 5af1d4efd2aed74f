#pragma once
// The error code a failed USB transfer leaves, as the caller of the shim sees it.
#include <cstdint>

#include "dock/usb/usb_device.hpp"
#include "platform/last_error.hpp"

namespace dock::shim {

constexpr uint32_t UsbErrorCode(usb::UsbStatus status) {
  switch (status) {
    case usb::UsbStatus::Ok: return platform::ERROR_SUCCESS;
    case usb::UsbStatus::Timeout: return platform::ERROR_SEM_TIMEOUT;
    case usb::UsbStatus::NoDevice: return platform::ERROR_DEVICE_NOT_CONNECTED;
    case usb::UsbStatus::Cancelled: return platform::ERROR_OPERATION_ABORTED;
    case usb::UsbStatus::InvalidParam: return platform::ERROR_INVALID_PARAMETER;
    case usb::UsbStatus::NotSupported: return platform::ERROR_INVALID_FUNCTION;
    case usb::UsbStatus::Stall:
    case usb::UsbStatus::Overflow:
    case usb::UsbStatus::Io: return platform::ERROR_GEN_FAILURE;
  }
  return platform::ERROR_GEN_FAILURE;
}

}  // namespace dock::shim
