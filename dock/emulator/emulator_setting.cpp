/*
 * Turns an emulated dock's command-line text into settings, and those into a dock ready to use.
 * The text is cut at its commas: the first part names the image, and the further parts are split
 * at their first equals sign and matched by key against one static table, whose functions check a
 * value and store it in DockSettings. Errors travel back as text, with an empty string for
 * success, and the first one ends the parse. Opening begins with the image, because the model
 * takes it over; the bus and the control file watcher then share that model.
 */
#include "dock/emulator/emulator_setting.hpp"

#include <charconv>
#include <set>
#include <vector>

namespace dock::emulator {
namespace {

// A 0x prefix overrides `base`, so "0x10" is 16 even where decimal is the default. The whole text
// must be digits: from_chars takes no sign or space for an unsigned value, stops at a stray
// character ("12k" ends early) and reports overflow, and each of these gives empty. A bare "0x" is
// too short for the prefix rule and fails at its x.
std::optional<uint64_t> ParseNumber(std::string_view text, int base = 10) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The match is exact and case-sensitive: "Yes" or "true" is a bad value, not a false one.
std::optional<bool> ParseFlag(std::string_view text) {
  if (text == "1" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "no" || text == "off") return false;
  return std::nullopt;
}

// `most` is itself allowed. `into` changes only on success, so a refused value leaves the setting
// as it was.
bool SetNumber(std::string_view value, uint64_t most, uint64_t& into, int base = 10) {
  const auto n = ParseNumber(value, base);
  if (!n || *n > most) return false;
  into = *n;
  return true;
}

// The limit is checked on the 64-bit number before the cast, so 256 against a limit of 255 is
// refused and does not wrap to 0. This holds only while `most` fits in T, which each table row
// must see to.
template <typename T>
bool SetSmall(std::string_view value, uint64_t most, T& into, int base = 10) {
  uint64_t n = 0;
  if (!SetNumber(value, most, n, base)) return false;
  into = static_cast<T>(n);
  return true;
}

bool SetFlag(std::string_view value, bool& into) {
  const auto flag = ParseFlag(value);
  if (flag) into = *flag;
  return flag.has_value();
}

// The largest 64-bit value, so as a limit it refuses nothing that ParseNumber accepts.
constexpr uint64_t kAny = ~uint64_t{0};

// Every option, once: the parser applies them, --help and the emulated dock's README list them,
// the fault matrix sets its dock faults through them.
constexpr EmulatorOption kOptionTable[] = {
    {"speed", "full or instant",
     "full: bulk data charged by full-speed USB frames, and a short programming time after writes and erases; "
     "instant: no time is modelled",
     "full",
     [](std::string_view v, DockSettings& s) {
       if (v == "full") s.speed = BusSpeed::FullSpeed;
       else if (v == "instant") s.speed = BusSpeed::Instant;
       else return false;
       return true;
     }},
    {"connect_delay", "milliseconds, 0 to 600000", "from the connect request to the connection report", "200",
     [](std::string_view v, DockSettings& s) { return SetSmall(v, 600000, s.connect_delay_ms); }},
    {"watch", "in or out", "the watch sits in the dock from the start, or not", "in",
     [](std::string_view v, DockSettings& s) {
       // Both words are checked before the assignment; the comparison alone would take a misspelt
       // "in" for "out".
       if (v != "in" && v != "out") return false;
       s.watch_present = v == "in";
       return true;
     }},
    {"refuse", "a vendor request number, 0 to 255", "the dock stalls that vendor request", "none",
     [](std::string_view v, DockSettings& s) { return SetSmall(v, 255, s.faults.refuse_request); }},
    {"never_connect", "1 or 0", "1: connect is accepted but the card never connects", "0",
     [](std::string_view v, DockSettings& s) { return SetFlag(v, s.faults.never_connect); }},
    {"silent_connect", "1 or 0", "1: the connection is made but no interrupt report tells of it", "0",
     [](std::string_view v, DockSettings& s) { return SetFlag(v, s.faults.silent_connect); }},
    {"stall", "0x01 or 0x82", "the next bulk transfer on that endpoint stalls until the host clears the halt", "none",
     [](std::string_view v, DockSettings& s) {
       // Compared as a number, so "1" and "130" work as well as 0x01 and 0x82. The comparison
       // comes before the cast to 8 bits, which would otherwise let 0x101 pass for 0x01.
       const auto endpoint = ParseNumber(v);
       if (!endpoint || (*endpoint != 0x01 && *endpoint != 0x82)) return false;
       s.faults.stall_endpoint = static_cast<uint8_t>(*endpoint);
       return true;
     }},
    {"fail_after", "a byte count",
     "the bulk phase of every transfer fails after that many bytes (the endpoint stalls, the status has its error bit)",
     "none",
     [](std::string_view v, DockSettings& s) {
       uint64_t n = 0;
       if (!SetNumber(v, kAny, n)) return false;
       s.faults.fail_after_bytes = n;
       return true;
     }},
    {"remove_after", "a byte count", "the watch is taken out after that many bytes of a transfer", "none",
     [](std::string_view v, DockSettings& s) {
       uint64_t n = 0;
       if (!SetNumber(v, kAny, n)) return false;
       s.faults.remove_after_bytes = n;
       return true;
     }},
    {"corrupt_at", "a card address",
     "every write over that address lands with its byte's lowest bit flipped, and the dock reports success", "none",
     [](std::string_view v, DockSettings& s) {
       uint64_t n = 0;
       if (!SetNumber(v, kAny, n)) return false;
       s.faults.corrupt_address = n;
       return true;
     }},
    {"vid", "4 hexadecimal digits", "the vendor identifier the dock reports, as lsusb shows it",
     "the dock identity in use", [](std::string_view v, DockSettings& s) { return SetSmall(v, 0xFFFF, s.identity.vendor, 16); }},
    {"pid", "4 hexadecimal digits", "the product identifier the dock reports, as lsusb shows it",
     "the dock identity in use",
     [](std::string_view v, DockSettings& s) { return SetSmall(v, 0xFFFF, s.identity.product, 16); }},
};

std::string KnownOptions() {
  std::string known;
  for (const auto& option : kOptionTable) known += (known.empty() ? "" : ", ") + std::string(option.key);
  return known;
}

// Applies one option; the error text, or empty.
std::string Apply(std::string_view key, std::string_view value, DockSettings& s) {
  for (const auto& option : kOptionTable) {
    if (key != option.key) continue;
    if (option.apply(value, s)) return {};
    return "emulator option " + std::string(key) + ": bad value '" + std::string(value) + "' (expected " +
           option.values + ")";
  }
  return "unknown emulator option '" + std::string(key) + "' (known: " + KnownOptions() + ")";
}

// Splits "a,b,c" at its commas.
std::vector<std::string_view> Parts(std::string_view text) {
  // There is at least one part, even for empty text, and ParseEmulatorSetting relies on that for
  // parts[0]. Empty parts are kept: "a,,b" gives "a", "" and "b". The parts are views into `text`,
  // which must outlive them.
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return parts;
    at = comma + 1;
  }
}

// Applies "option=value" parts; the error text, or empty.
std::string ApplyParts(std::span<const std::string_view> parts, DockSettings& settings) {
  // Options are applied as they are read, so after an error `settings` keeps the changes of the
  // parts before the bad one.
  std::set<std::string_view> seen;
  for (const auto part : parts) {
    const size_t eq = part.find('=');
    // Only the first equals sign divides, so a value may contain others. An empty part, as a
    // trailing comma leaves, has none and is refused here; "watch=" gets through and fails on its
    // empty value.
    if (eq == std::string_view::npos || eq == 0) return "emulator option '" + std::string(part) + "' is not option=value";
    const auto key = part.substr(0, eq);
    // A repeated key is an error, since otherwise the later value would silently win.
    if (!seen.insert(key).second) return "emulator option " + std::string(key) + " given twice";
    if (auto error = Apply(key, part.substr(eq + 1), settings); !error.empty()) return error;
  }
  return {};
}

}  // namespace

std::span<const EmulatorOption> EmulatorOptions() { return kOptionTable; }

std::string ApplyEmulatorOptions(std::string_view options, DockSettings& settings) {
  // Needed because Parts gives one empty part for empty text, which ApplyParts would refuse.
  if (options.empty()) return {};
  return ApplyParts(Parts(options), settings);
}

std::string EmulatorOptionsHelp() {
  std::string help;
  for (const auto& option : kOptionTable) {
    help += "  " + std::string(option.key) + " (" + option.values + "): " + option.meaning + "; default " +
            option.defaults + "\n";
  }
  return help;
}

std::string EmulatorOptionsMarkdown() {
  std::string rows = "| Option | Values | What it does | Default |\n|---|---|---|---|\n";
  // The texts go into the cells unescaped, so a vertical bar in a table entry would break its row.
  for (const auto& option : kOptionTable)
    rows += "| `" + std::string(option.key) + "` | " + option.values + " | " + option.meaning + " | " + option.defaults +
            " |\n";
  return rows;
}

// substr shortens its length to what is there, so text shorter than the prefix simply compares
// unequal.
bool IsEmulatorSetting(std::string_view text) { return text.substr(0, kEmulatorPrefix.size()) == kEmulatorPrefix; }

EmulatorSettingResult ParseEmulatorSetting(std::string_view text) {
  if (!IsEmulatorSetting(text))
    return {std::nullopt, "'" + std::string(text) + "' is not an emulated dock (expected emulator:IMAGE[,option=value...])"};
  text.remove_prefix(kEmulatorPrefix.size());
  const auto parts = Parts(text);
  EmulatorSetting setting;
  setting.image = std::string(parts[0]);
  if (setting.image.empty()) return {std::nullopt, "emulated dock: no card image given (emulator:IMAGE[,option=value...])"};
  // Set before the options are applied, so that vid and pid replace parts of this identity and are
  // not overwritten by it.
  setting.settings.identity = CurrentDockIdentity();
  if (auto error = ApplyParts(std::span(parts).subspan(1), setting.settings); !error.empty())
    return {std::nullopt, error};
  return {std::move(setting), {}};
}

EmulatedDock OpenEmulatedDock(const EmulatorSetting& setting) {
  auto opened = CardImage::Open(setting.image);
  if (!opened.image) return {nullptr, nullptr, nullptr, opened.error};
  auto model = std::make_shared<DockModel>(std::move(opened.image), setting.settings);
  auto bus = std::make_shared<EmulatedUsbBus>(model);
  auto controls = std::make_shared<ControlFileWatcher>(model, setting.image);
  // The model is moved only now, after the bus and the watcher have been built from it.
  return {std::move(model), std::move(bus), std::move(controls), {}};
}

EmulatedDock OpenEmulatedDock(std::string_view setting_text) {
  auto parsed = ParseEmulatorSetting(setting_text);
  if (!parsed.setting) return {nullptr, nullptr, nullptr, parsed.error};
  return OpenEmulatedDock(*parsed.setting);
}

}  // namespace dock::emulator
