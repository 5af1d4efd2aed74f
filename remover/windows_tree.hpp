#pragma once
// The Windows installation the remover works on: a folder laid out as a Wine prefix, with
// "system.reg" holding HKEY_LOCAL_MACHINE and "drive_c" the C: drive. Windows paths given to
// it ("C:\windows\inf\zoldock.inf") are found there with names matched without regard to case.
// Nothing outside the root is reached: a folder on the way that is a symbolic link is never
// followed, and is reported so the caller can refuse the whole run.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/confined_path.hpp"

namespace remover {

class WindowsTree {
 public:
  explicit WindowsTree(std::filesystem::path root) : root_(std::move(root)) {}
  // The running system's own Windows installation (its Windows folder and registry), where the
  // program runs on Windows; nothing elsewhere.
  static std::optional<WindowsTree> RunningSystem();
  // The folder named on the command line, else the running Windows, else $WINEPREFIX, else ~/.wine.
  static WindowsTree Choose(const std::optional<std::filesystem::path>& root_option);
  // The running system's: its registry is the system's, not a file.
  bool running_system() const { return !windows_folder_.empty(); }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path RegistryFile() const { return root_ / "system.reg"; }

  // The folders as Windows 95 and 98 report them.
  static std::string WindowsFolder() { return "C:\\windows"; }
  static std::string SystemFolder() { return "C:\\windows\\system"; }
  // This tree's Windows folder and driver folder ("...\\system32\\drivers\\", the SYSTEM32\\Drivers
  // folder beside SYSTEM), as Windows paths.
  std::string TreeWindowsFolder() const { return running_system() ? windows_folder_ : WindowsFolder(); }
  std::string TreeDriverFolder() const {
    return running_system() ? windows_folder_ + "\\system32\\drivers\\" : SystemFolder() + "32\\Drivers\\";
  }

  // Every existing file that `windows_path` names (on Linux a folder may hold names that differ
  // only in case; Windows would see each of them as this file). Empty when nothing is there or
  // the path is not a plain path below a drive. A folder on the way that is a symbolic link
  // is not followed; `refusals` gets a message naming it.
  std::vector<std::filesystem::path> Locate(std::string_view windows_path,
                                            std::vector<std::string>* refusals = nullptr) const;
  // Deletes a file Locate gave, again without following any link on the way.
  platform::ConfinedResult Delete(const std::filesystem::path& file) const;

 private:
  std::filesystem::path root_;
  std::string windows_folder_;  // the running system's ("C:\\WINDOWS"); empty for a tree in a folder
};

}  // namespace remover
