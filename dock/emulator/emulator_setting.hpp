#pragma once
// The command line's description of an emulated dock: "emulator:IMAGE[,option=value...]".
//   speed=full|instant   connect_delay=MS   watch=in|out   refuse=N   never_connect=0|1
//   silent_connect=0|1   stall=0x01|0x82    fail_after=N   remove_after=N   corrupt_at=ADDRESS
//   vid=XXXX   pid=XXXX
// IMAGE runs up to the first comma. Numbers are decimal or 0x-prefixed hexadecimal; vid and pid
// are hexadecimal as lsusb shows them and default to the dock identity in use.
#include <memory>
#include <optional>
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
