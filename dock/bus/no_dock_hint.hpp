#pragma once
// What every program tells its user when it finds no dock: what to try, in one text, so that the
// command line and zolsync say the same. On the real bus it looks once more at what is present:
// a dock that is there but cannot be opened is a matter of access rights and is named so.
#include <string>

#include "dock/bus/dock_bus.hpp"

namespace dock::bus {

// The udev rule that gives the user at the seat access to the dock, as installed.
inline constexpr char kDockUdevRule[] = "70-zolaria-dock.rules";

struct NoDockHint {
  std::string problem;  // one line: "no USB device 1209:7A10 is present (libusb)"
  std::string advice;   // lines to try, each ending in '\n'
  std::string probe;    // the last thing to try, "zolaria dock probe", as a line of its own
};

// `emulator_choice` is how the program is told to use the emulated dock
// ("--dock emulator:IMAGE" on the command line, "ZOLARIA_DOCK=emulator:IMAGE" for zolsync).
NoDockHint HintForNoDock(const DockBus& bus, const std::string& emulator_choice);
// The same for a program that holds no bus of its own (zolsync): the bus of the process's dock
// service.
NoDockHint HintForNoProcessDock(const std::string& emulator_choice);

}  // namespace dock::bus
