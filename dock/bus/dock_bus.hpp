#pragma once
// Which USB bus a run talks to, from the dock setting:
//   usb            the real bus through libusb
//   usb:PORT       the same, taking the dock at that bus position ("1-2.3") when several are present
//   emulator:IMAGE[,option=value...]   the emulated dock, in process
//
// The process's dock service (dock_service.hpp) opens the bus its setting names; a program asks
// the service, not this file, for the bus it runs on.
#include <memory>
#include <string>
#include <string_view>

#include "dock/emulator/control_file.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::bus {

struct DockBus {
  std::shared_ptr<usb::UsbBus> bus;                // empty when `error` is set
  std::shared_ptr<emulator::DockModel> model;      // the emulated dock, when that is the bus
  std::shared_ptr<emulator::ControlFileWatcher> controls;  // its control file, read while held
  DockIdentity identity = CurrentDockIdentity();   // the identifiers to look for
  std::string port_path;                           // empty: the first dock found
  std::string description;                         // "libusb" or "emulated dock on IMAGE"
  // Why the bus cannot be had, for the user. Then `bus` is empty, except for a real bus that the
  // process's dock service keeps to start again later.
  std::string error;
  std::shared_ptr<void> arrivals;                  // while held, its docks' comings and goings are told
};

DockBus OpenDockBus(std::string_view setting);

// Tells the process's windows registered for GUID_DOCK_INTERFACE (platform/device_notification.hpp)
// when a dock with `identity` arrives on `bus` (DBT_DEVICEARRIVAL) or leaves it
// (DBT_DEVICEREMOVECOMPLETE): libusb's hotplug notices on the real bus, the plug control on the
// emulated one. While the result is held the platform counts it as a source of dock changes and
// the notices flow; null when the bus cannot tell them (libusb without hotplug, or not started).
std::shared_ptr<void> TellDockArrivals(usb::UsbBus& bus, const DockIdentity& identity);

}  // namespace dock::bus
