/*
 * Supplies the dock's USB identity and converts it to and from text. The environment is read again
 * on each call, so a change counts from the next one, and an override that does not parse falls
 * back to the built-in identity without a message.
 */
#include "dock/interface/dock_identity.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace dock {

DockIdentity BuiltInDockIdentity() { return {ZOLARIA_DOCK_VID, ZOLARIA_DOCK_PID}; }

DockIdentity CurrentDockIdentity() {
  if (const char* text = std::getenv("ZOLARIA_DOCK_ID")) {
    if (auto id = ParseDockIdentity(text)) return *id;
  }
  return BuiltInDockIdentity();
}

namespace {
// Takes one to four digits after an optional 0x, so the value always fits 16 bits. The end check
// refuses leftovers such as "12g", and a bare "0x", where parsing stops at the x.
std::optional<uint16_t> ParseHex16(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<uint16_t>(value);
}
}  // namespace

std::optional<DockIdentity> ParseDockIdentity(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto vendor = ParseHex16(text.substr(0, colon));
  // Splits at the first colon; a second one lands in this half and makes it fail.
  auto product = ParseHex16(text.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return DockIdentity{*vendor, *product};
}

std::string DockMatchText(const DockIdentity& id) {
  char text[32];
  std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", id.vendor, id.product);
  return text;
}

std::string DockRegistryText(const DockIdentity& id) {
  char text[32];
  std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", id.vendor, id.product);
  return text;
}

std::string DockIdText(const DockIdentity& id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", id.vendor, id.product);
  return text;
}

}  // namespace dock
