#pragma once
// Which USB bus a run talks to, from the dock setting:
//   usb            the real bus through libusb
//   usb:PORT       the same, taking the dock at that bus position ("1-2.3") when several are present
//   emulator:IMAGE[,option=value...]   the emulated dock, in process
//
// The setting is one per process (this is a shared library), so every transport the process
// loads serves the dock the user named: the command line's --dock sets it, ZOLARIA_DOCK stands in
// when the command line names none.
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
  std::string error;                               // why the bus cannot be had, for the user
  std::shared_ptr<void> arrivals;                  // while held, its docks' comings and goings are told
};

DockBus OpenDockBus(std::string_view setting);

// The process's dock setting: what SetDockSetting() was given, else ZOLARIA_DOCK, else empty.
// A transport reads it when it takes its bus, so the command line sets it before any command runs.
void SetDockSetting(std::string setting);  // an empty setting gives the choice back to ZOLARIA_DOCK
std::string DockSetting();

// The bus the process's dock setting names; the real USB bus when it names none. A USB bus that
// cannot start yet is started at its first discovery or open, as the process lives on.
DockBus OpenProcessDockBus();

// Tells the process's windows registered for GUID_DOCK_INTERFACE (platform/device_notification.hpp)
// when a dock with `identity` arrives on `bus` (DBT_DEVICEARRIVAL) or leaves it
// (DBT_DEVICEREMOVECOMPLETE): libusb's hotplug notices on the real bus, the plug control on the
// emulated one. While the result is held the platform counts it as a source of dock changes and
// the notices flow; null when the bus cannot tell them (libusb without hotplug, or not started).
std::shared_ptr<void> TellDockArrivals(usb::UsbBus& bus, const DockIdentity& identity);

}  // namespace dock::bus
