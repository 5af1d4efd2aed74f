#include "dock/bus/no_dock_hint.hpp"

#include "dock/bus/dock_service.hpp"

#include <cstdio>
#include <vector>

namespace dock::bus {
namespace {

[[maybe_unused]] std::string LowerId(const DockIdentity& identity) {  // lsusb's spelling
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", identity.vendor, identity.product);
  return text;
}

}  // namespace

NoDockHint HintForNoDock(const DockBus& bus, const std::string& emulator_choice) {
  NoDockHint hint;
  const std::string id = DockIdText(bus.identity);
  const std::string where = bus.port_path.empty() ? "" : " at bus position " + bus.port_path;
  const std::string try_emulator = "  Without a dock: " + emulator_choice +
                                   " runs against an emulated dock (\"zolaria card create IMAGE\" makes a card image).\n";
  hint.probe = "  \"zolaria dock probe\" tells what the card library sees of the dock.\n";
  if (bus.model) {
    hint.problem = "no dock found: the " + bus.description + " is not plugged in";
    hint.advice = "  \"zolaria --dock emulator:IMAGE dock control replug\" plugs it in again.\n";
    return hint;
  }
  std::vector<usb::UsbDeviceInfo> present;
  if (bus.bus && bus.bus->Available()) present = usb::FindDevices(*bus.bus, bus.identity.vendor, bus.identity.product);
  if (!bus.port_path.empty())
    std::erase_if(present, [&](const usb::UsbDeviceInfo& d) { return d.port_path != bus.port_path; });
  for (const auto& device : present) {
    if (bus.bus->Open(device) != nullptr) continue;
    const std::string& file = device.path;  // /dev/bus/usb/BBB/DDD
    hint.problem = "the dock " + id + " is present (" + file + ") but cannot be opened: no access rights";
    hint.advice = "  The udev rule " + std::string(kDockUdevRule) +
                  " (in /usr/lib/udev/rules.d with the package, or copied to /etc/udev/rules.d) gives the user "
                  "at the seat access;\n  after installing it: \"sudo udevadm control --reload\", then plug the dock in "
                  "again.\n  \"ls -l " + file + "\" and \"getfacl " + file + "\" show who may open it.\n" +
                  try_emulator;
    return hint;
  }
  hint.problem = "no dock found: no USB device " + id + where + " is present (" + bus.description + ")";
#ifdef _WIN32
  // Windows finds the dock through its driver: WinUSB bound by our INF, served by zolpipe.
  char instance[32];
  std::snprintf(instance, sizeof instance, "VID_%04X&PID_%04X", bus.identity.vendor, bus.identity.product);
  hint.advice = "  Plug the dock in; the Device Manager lists it (USB\\" + std::string(instance) +
                ") once it is there.\n  It needs the WinUSB driver: \"pnputil /add-driver driver\\zolaria-dock.inf "
                "/install\" from the programs' folder binds it,\n  and zolpipe (SETUPAPI.dll beside zolcard.dll) then "
                "serves it.\n  ZOLARIA_DOCK_ID=VVVV:PPPP looks for a dock with other identifiers.\n" + try_emulator;
#else
  hint.advice = "  Plug the dock in; \"lsusb -d " + LowerId(bus.identity) + "\" lists it once it is there.\n"
                "  It needs access rights: the udev rule " + std::string(kDockUdevRule) +
                " gives them to the user at the seat.\n  ZOLARIA_DOCK_ID=VVVV:PPPP looks for a dock with other "
                "identifiers.\n" + try_emulator;
#endif
  return hint;
}

NoDockHint HintForNoProcessDock(const std::string& emulator_choice) {
  const auto service = CurrentDockService();
  if (!service) return {"no dock found: no dock service", "", ""};
  const DockBus& bus = service->Bus();
  if (!bus.error.empty()) return {bus.error, "", ""};
  return HintForNoDock(bus, emulator_choice);
}

}  // namespace dock::bus
