#pragma once
// Takes the dock's driver off a Windows 95/98 tree: the USB device keys, the driver's class
// instances, the driver file, the INF files and Windows' copy of the INF. Asks first and
// reports after through the message box port unless the run is silent.
#include <filesystem>
#include <string>
#include <vector>

#include "remover/command_line.hpp"
#include "remover/registry_file.hpp"
#include "remover/string_table.hpp"
#include "remover/windows_tree.hpp"

namespace remover {

inline constexpr const char* kDeviceKeyBase = "Enum\\USB\\";
inline constexpr const char* kClassKey = "System\\CurrentControlSet\\Services\\Class\\usb";
inline constexpr const char* kDriverValue = "NTMPDriver";

enum class RemovalOutcome {
  Cancelled,  // the user said Cancel: nothing was touched
  Removed,    // everything found was removed (possibly nothing)
  Failed,     // the registry could not be read or written back, or a file stayed
};

struct RemovalReport {
  RemovalOutcome outcome = RemovalOutcome::Removed;
  std::vector<std::string> deleted_keys;
  std::vector<std::filesystem::path> deleted_files;
  std::vector<std::filesystem::path> files_left;  // there, but could not be deleted
  std::string error;
};

// The registry steps on a loaded hive; keys deleted are appended to `report`.
void RemoveDeviceKeys(RegistryFile& registry, const StringTable& table, RemovalReport& report);
void RemoveClassInstances(RegistryFile& registry, const StringTable& table, RemovalReport& report);
// The file step; failures are passed over (files that stay are listed).
void DeleteDriverFiles(const WindowsTree& tree, const StringTable& table, RemovalReport& report);

// The whole run, message boxes included.
RemovalReport RunRemover(const RemoverSettings& settings, const StringTable& table, const WindowsTree& tree);

}  // namespace remover
