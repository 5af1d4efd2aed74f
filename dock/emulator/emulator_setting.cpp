/*
 * Turns the text form of an emulated dock into settings and builds the dock from them. The text is
 * split at its commas: the first part names the card image, and each later part is checked and
 * applied to the settings by key. The first error ends parsing and comes back as text for the user
 * in place of a setting. Opening then creates the card image, the model, the bus and the control
 * file watcher, the last two sharing the one model.
 */
#include "dock/emulator/emulator_setting.hpp"

#include <charconv>
#include <set>
#include <vector>

namespace dock::emulator {
namespace {

// Shown in the unknown-option error; keep it in step with the keys that Apply handles.
constexpr const char* kOptions =
    "speed, connect_delay, watch, refuse, never_connect, silent_connect, stall, fail_after, remove_after, "
    "corrupt_at, vid, pid";

std::optional<uint64_t> ParseNumber(std::string_view text, int base = 10) {
  // A 0x prefix overrides `base`, so "10" gives 10, or 16 when `base` is 16, and "0x10" gives 16
  // either way. A bare "0x" keeps its prefix and fails below at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops quietly at the first character that does not fit, so the end check is what
  // refuses "12k"; a value beyond 64 bits is reported through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> ParseFlag(std::string_view text) {
  if (text == "1" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "no" || text == "off") return false;
  return std::nullopt;
}

std::string BadValue(std::string_view key, std::string_view value, std::string_view expected) {
  return "emulator option " + std::string(key) + ": bad value '" + std::string(value) + "' (expected " +
         std::string(expected) + ")";
}

// Applies one option; the error text, or empty.
std::string Apply(std::string_view key, std::string_view value, DockSettings& s) {
  // Each branch checks the value before it assigns, so a refused option leaves `s` unchanged.
  if (key == "speed") {
    if (value == "full") s.speed = BusSpeed::FullSpeed;
    else if (value == "instant") s.speed = BusSpeed::Instant;
    else return BadValue(key, value, "full or instant");
  } else if (key == "connect_delay") {
    auto ms = ParseNumber(value);
    if (!ms || *ms > 600000) return BadValue(key, value, "milliseconds, 0 to 600000");
    s.connect_delay_ms = static_cast<uint32_t>(*ms);
  } else if (key == "watch") {
    if (value == "in") s.watch_present = true;
    else if (value == "out") s.watch_present = false;
    else return BadValue(key, value, "in or out");
  } else if (key == "refuse") {
    auto request = ParseNumber(value);
    // The range check must come before the narrowing cast, which would turn 256 into request 0.
    if (!request || *request > 255) return BadValue(key, value, "a vendor request number, 0 to 255");
    s.faults.refuse_request = static_cast<uint8_t>(*request);
  } else if (key == "never_connect" || key == "silent_connect") {
    auto flag = ParseFlag(value);
    if (!flag) return BadValue(key, value, "1 or 0");
    (key == "never_connect" ? s.faults.never_connect : s.faults.silent_connect) = *flag;
  } else if (key == "stall") {
    auto endpoint = ParseNumber(value);
    // The number is compared, not its spelling, so 130 is accepted as 0x82.
    if (!endpoint || (*endpoint != 0x01 && *endpoint != 0x82)) return BadValue(key, value, "0x01 or 0x82");
    s.faults.stall_endpoint = static_cast<uint8_t>(*endpoint);
  } else if (key == "fail_after" || key == "remove_after") {
    auto bytes = ParseNumber(value);
    if (!bytes) return BadValue(key, value, "a byte count");
    (key == "fail_after" ? s.faults.fail_after_bytes : s.faults.remove_after_bytes) = *bytes;
  } else if (key == "corrupt_at") {
    auto address = ParseNumber(value);
    if (!address) return BadValue(key, value, "a card address");
    s.faults.corrupt_address = *address;
  } else if (key == "vid" || key == "pid") {
    // Base 16 applies even without a prefix: "1234" is read as 0x1234. Fewer than four digits also
    // pass, since only the upper limit is checked.
    auto id = ParseNumber(value, 16);
    if (!id || *id > 0xFFFF) return BadValue(key, value, "4 hexadecimal digits");
    (key == "vid" ? s.identity.vendor : s.identity.product) = static_cast<uint16_t>(*id);
  } else {
    return "unknown emulator option '" + std::string(key) + "' (known: " + kOptions + ")";
  }
  // Empty means success, so an error text must never be empty.
  return {};
}

}  // namespace

// substr shortens its count to the text's length, so a text shorter than the prefix simply
// compares unequal.
bool IsEmulatorSetting(std::string_view text) { return text.substr(0, kEmulatorPrefix.size()) == kEmulatorPrefix; }

EmulatorSettingResult ParseEmulatorSetting(std::string_view text) {
  if (!IsEmulatorSetting(text))
    return {std::nullopt, "'" + std::string(text) + "' is not an emulated dock (expected emulator:IMAGE[,option=value...])"};
  text.remove_prefix(kEmulatorPrefix.size());
  std::vector<std::string_view> parts;
  size_t at = 0;
  // Adds at least one part even for an empty text, so parts[0] exists. "a.img,speed=full" gives
  // two parts; a trailing comma gives an empty last part, which is refused below as not
  // option=value.
  for (;;) {
    const size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  EmulatorSetting setting;
  setting.image = std::string(parts[0]);
  if (setting.image.empty()) return {std::nullopt, "emulated dock: no card image given (emulator:IMAGE[,option=value...])"};
  // Set before the options are applied, so that vid and pid can override it.
  setting.settings.identity = CurrentDockIdentity();
  std::set<std::string_view> seen;
  for (size_t i = 1; i < parts.size(); ++i) {
    const auto part = parts[i];
    // Only the first '=' separates, so any later one belongs to the value.
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return {std::nullopt, "emulator option '" + std::string(part) + "' is not option=value"};
    const auto key = part.substr(0, eq);
    if (!seen.insert(key).second) return {std::nullopt, "emulator option " + std::string(key) + " given twice"};
    if (auto error = Apply(key, part.substr(eq + 1), setting.settings); !error.empty()) return {std::nullopt, error};
  }
  return {std::move(setting), {}};
}

EmulatedDock OpenEmulatedDock(const EmulatorSetting& setting) {
  auto opened = CardImage::Open(setting.image);
  // Without an image nothing else is built, so all three pointers stay empty beside the error.
  if (!opened.image) return {nullptr, nullptr, nullptr, opened.error};
  auto model = std::make_shared<DockModel>(std::move(opened.image), setting.settings);
  auto bus = std::make_shared<EmulatedUsbBus>(model);
  auto controls = std::make_shared<ControlFileWatcher>(model, setting.image);
  return {std::move(model), std::move(bus), std::move(controls), {}};
}

EmulatedDock OpenEmulatedDock(std::string_view setting_text) {
  auto parsed = ParseEmulatorSetting(setting_text);
  if (!parsed.setting) return {nullptr, nullptr, nullptr, parsed.error};
  return OpenEmulatedDock(*parsed.setting);
}

}  // namespace dock::emulator
