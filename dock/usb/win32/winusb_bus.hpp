#pragma once
// The dock over WinUSB. Present USB devices are those the system's own setup library lists under
// GUID_DEVINTERFACE_USB_DEVICE; that library is loaded by its full path in the system folder, so
// that it is reached even from a module that is itself loaded under the setup library's name.
// A device is opened with the system's CreateFileA (overlapped I/O) and WinUsb_Initialize;
// winusb.dll is bound by name at run time, when the bus is first asked whether it is available.
#include <functional>
#include <memory>
#include <string>

#include "dock/usb/usb_device.hpp"

namespace dock::usb {

// A line for the owner's log ("detail err 13"); may be empty.
using WinUsbNote = std::function<void(const std::string&)>;

// Available() is true once winusb.dll gave WinUsb_Initialize, WinUsb_ControlTransfer,
// WinUsb_ReadPipe and WinUsb_WritePipe (the other five may be missing). Devices are named by
// their interface path; vendor and product are read from its vid_XXXX&pid_YYYY text.
std::shared_ptr<UsbBus> OpenWinUsbBus(WinUsbNote note);

// A function of the system's own setup library, by name; null when it or the library is missing.
void* SystemSetupFunction(const char* name);

}  // namespace dock::usb
