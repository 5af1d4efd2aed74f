#pragma once
// The dock's USB vendor and product identifiers: build settings, overridable at run time with
// ZOLARIA_DOCK_ID=VVVV:PPPP so an owner can match the dock that lsusb shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

struct DockIdentity {
  uint16_t vendor = 0;
  uint16_t product = 0;
  bool operator==(const DockIdentity&) const = default;
};

DockIdentity BuiltInDockIdentity();
// ZOLARIA_DOCK_ID when it is set and well formed, else the built-in identity.
DockIdentity CurrentDockIdentity();
// "VVVV:PPPP" in hexadecimal (as lsusb prints it); empty when malformed.
std::optional<DockIdentity> ParseDockIdentity(std::string_view text);

// "vid_xxxx&pid_yyyy", looked for in lower-cased USB device paths.
std::string DockMatchText(const DockIdentity& id);
// "VID_XXXX&PID_YYYY", as registry key names carry it.
std::string DockRegistryText(const DockIdentity& id);
// "VVVV:PPPP" in upper case, as logs show it.
std::string DockIdText(const DockIdentity& id);

}  // namespace dock
