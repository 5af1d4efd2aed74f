#pragma once
// Which USB bus a run talks to, from the "--dock" setting (or ZOLARIA_DOCK):
//   usb            the real bus through libusb
//   usb:PORT       the same, taking the dock at that bus position ("1-2.3") when several are present
//   emulator:IMAGE[,option=value...]   the emulated dock, in process
#include <memory>
#include <string>
#include <string_view>

#include "dock/emulator/control_file.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::shim {

struct DockBus {
  std::shared_ptr<usb::UsbBus> bus;                // empty when `error` is set
  std::shared_ptr<emulator::DockModel> model;      // the emulated dock, when that is the bus
  std::shared_ptr<emulator::ControlFileWatcher> controls;  // its control file, read while held
  DockIdentity identity = CurrentDockIdentity();   // the identifiers to look for
  std::string port_path;                           // empty: the first dock found
  std::string description;                         // "libusb" or "emulated dock on IMAGE"
  std::string error;                               // why the bus cannot be had, for the user
};

DockBus OpenDockBus(std::string_view setting);

// The process's one zolpipe, loaded at its first use over the bus ZOLARIA_DOCK names ("usb" when
// unset); a bus that cannot be had leaves it without USB, so opens fail and say so in the log.
Zolpipe& ProcessZolpipe();

}  // namespace dock::shim
