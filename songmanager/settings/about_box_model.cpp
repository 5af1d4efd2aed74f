#include "songmanager/settings/about_box_model.hpp"

#include "platform/file_version.hpp"
#include "platform/folders.hpp"
#include "platform/system_registry.hpp"

namespace songmanager {

std::filesystem::path DockDriverFile() {
  // The driver is the system's, never the user's: the Windows folder itself, not the folder the
  // settings fall back to when that one is not writable.
  std::filesystem::path windows = platform::SystemWindowsFolder();
  if (windows.empty()) windows = platform::WindowsFolder();
  return windows / "system32" / "drivers" / "zoldock.sys";
}

std::string VersionText(const std::filesystem::path& file) {
  if (file.empty()) return kNoVersionText;
  const auto version = platform::ReadFileVersion(file);
  return version && !version->empty() ? *version : std::string(kNoVersionText);
}

AboutVersions ReadAboutVersions(const AboutFiles& files) {
  return {VersionText(files.program), VersionText(files.library), VersionText(files.driver)};
}

std::vector<AboutText> AboutTexts(const AboutVersions& v) {
  return {
      {1058, "Zolaria", false, 40, 6, 66, 8},
      {1059, "Version", false, 40, 14, 28, 9},
      {kAboutProgramVersion, v.program, true, 67, 14, 30, 9},
      {1062, "Link Module", false, 46, 44, 41, 8},
      {1063, "Version", false, 96, 44, 29, 9},
      {1045, "zolcard.dll", false, 47, 52, 38, 9},
      {kAboutLibraryVersion, v.library, true, 88, 52, 38, 8},
      {1046, "zoldock.sys", false, 46, 60, 38, 9},
      {kAboutDriverVersion, v.driver, true, 88, 61, 38, 9},
  };
}

}  // namespace songmanager
