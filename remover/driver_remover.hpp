#pragma once
// Takes the dock's driver off a Windows 95/98 tree: the USB device keys, the driver's class
// instances, the driver file, the INF files and Windows' copy of the INF. Asks first and
// reports after through the message box port unless the run is silent. Nothing outside the
// Windows tree is changed: a link on the way to a file refuses the whole run before anything
// is touched, and a dock's key that is a registry link goes itself without being followed.
#include <filesystem>
#include <string>
#include <vector>

#include "remover/command_line.hpp"
#include "remover/registry_file.hpp"
#include "remover/registry_keys.hpp"
#include "remover/string_table.hpp"
#include "remover/windows_tree.hpp"

namespace remover {

inline constexpr const char* kDeviceKeyBase = "Enum\\USB\\";
inline constexpr const char* kClassKey = "System\\CurrentControlSet\\Services\\Class\\usb";
inline constexpr const char* kDriverValue = "NTMPDriver";

enum class RemovalOutcome {
  Cancelled,  // the user said Cancel: nothing was touched
  Removed,    // everything found was removed (possibly nothing)
  Failed,     // the registry could not be read or written back, a link was refused, or a file stayed
};

struct RemovalReport {
  RemovalOutcome outcome = RemovalOutcome::Removed;
  std::vector<std::string> deleted_keys;
  std::vector<std::filesystem::path> deleted_files;
  std::vector<std::filesystem::path> files_left;  // there, but could not be deleted
  std::string error;
};

// The registry steps on a loaded hive; keys deleted are appended to `report`.
void RemoveDeviceKeys(RegistryKeys& registry, const StringTable& table, RemovalReport& report);
void RemoveClassInstances(RegistryKeys& registry, const StringTable& table, RemovalReport& report);
// The driver's files that are there, found before anything changes; `refusals` names every
// folder on the way that is a link, which would lead outside the tree.
struct FilePlan {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> refusals;
};
FilePlan FindDriverFiles(const WindowsTree& tree, const StringTable& table);
// The file step; failures are passed over (files that stay are listed).
void DeleteDriverFiles(const WindowsTree& tree, const FilePlan& plan, RemovalReport& report);

// The whole run, message boxes included.
RemovalReport RunRemover(const RemoverSettings& settings, const StringTable& table, const WindowsTree& tree);

}  // namespace remover
