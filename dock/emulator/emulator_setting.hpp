#pragma once
// The command line's description of an emulated dock: "emulator:IMAGE[,option=value...]", the
// options as EmulatorOptions() lists them. IMAGE runs up to the first comma. Numbers are decimal
// or 0x-prefixed hexadecimal; vid and pid are hexadecimal as lsusb shows them.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dock/emulator/control_file.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/emulator/emulated_usb.hpp"

namespace dock::emulator {

inline constexpr std::string_view kEmulatorPrefix = "emulator:";

struct EmulatorSetting {
  std::string image;
  DockSettings settings;
};

struct EmulatorSettingResult {
  std::optional<EmulatorSetting> setting;
  std::string error;  // why the text names no emulated dock, for the user
};

// One option of the emulated dock. The table of them is the only place an option is written:
// the parser applies it, zolaria --help and the dock's README list it, the fault matrix sets its
// faults through it.
struct EmulatorOption {
  const char* key;
  const char* values;    // what the value may be, as an error message says it
  const char* meaning;   // what the option does
  const char* defaults;  // without the option
  bool (*apply)(std::string_view value, DockSettings& settings);  // false: a bad value
};
std::span<const EmulatorOption> EmulatorOptions();
// "option=value[,option=value...]" applied to `settings`; the error text, or empty.
std::string ApplyEmulatorOptions(std::string_view options, DockSettings& settings);
// The table as lines for --help, and as the rows of a Markdown table (the README's).
std::string EmulatorOptionsHelp();
std::string EmulatorOptionsMarkdown();

bool IsEmulatorSetting(std::string_view text);
EmulatorSettingResult ParseEmulatorSetting(std::string_view text);

// The dock such a text describes, ready to use: its card image opened, the model, the bus it
// sits on, and the watcher of its control file.
struct EmulatedDock {
  std::shared_ptr<DockModel> model;
  std::shared_ptr<EmulatedUsbBus> bus;
  std::shared_ptr<ControlFileWatcher> controls;  // applies IMAGE.control while it is held
  std::string error;  // set, with both empty, when it cannot be made
};
EmulatedDock OpenEmulatedDock(const EmulatorSetting& setting);
EmulatedDock OpenEmulatedDock(std::string_view setting_text);

}  // namespace dock::emulator
