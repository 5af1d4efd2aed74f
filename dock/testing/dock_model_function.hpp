#pragma once
// The emulated dock's protocol model as the device side under umockdev, so the libusb path and
// the in-process emulated dock are answered by the same model.
#include <memory>

#include "dock/emulator/dock_model.hpp"
#include "dock/testing/umockdev_usb.hpp"

namespace dock::testing {

std::shared_ptr<UsbFunction> DockModelFunction(std::shared_ptr<emulator::DockModel> model);

}  // namespace dock::testing
