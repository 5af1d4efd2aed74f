#include "songmanager/settings/settings_file.hpp"

#include <array>
#include <string_view>

#include "platform/folders.hpp"
#include "platform/profile.hpp"

namespace songmanager {
namespace {

std::string Key(std::string_view name, int number) { return std::string(name) + std::to_string(number); }
std::string PositionKey(std::string_view suffix) { return std::string(kPositionPrefix) + std::string(suffix); }

// A value as the 64-character buffer of the list reads it: at most 63 characters.
std::string ReadText(std::string_view section, const std::string& key, const platform::ProfileSnapshot& file) {
  std::array<char, kFileTypeTextSize> buffer{};
  const uint32_t n = file.GetString(section, key, "", buffer);
  return std::string(buffer.data(), n);
}

}  // namespace

SettingsFile::SettingsFile() : file_(platform::WindowsFolder() / kSettingsFileName) {}

std::vector<FileType> SettingsFile::ReadFileTypes() const {
  std::vector<FileType> types{{kMp3FileType, "MP3"}, {kAudioFileType, kAudioFilter}};
  // Sixty-four keys from one reading of the file.
  const platform::ProfileSnapshot file(file_);
  for (int i = 0; i < kFileTypeSlots; ++i) {
    std::string description = ReadText(kExtensionSection, Key("Desc", i), file);
    std::string filter = ReadText(kExtensionSection, Key("Ext", i), file);
    if (!description.empty()) types.push_back({std::move(description), std::move(filter)});
  }
  types.push_back({kAllFileType, ""});
  return types;
}

bool SettingsFile::TranscodeAlways() const {
  return ReadText(kTranscodeSection, kTranscodeKey, platform::ProfileSnapshot(file_)) == kTranscodeAlways;
}

bool SettingsFile::SetTranscodeAlways() const {
  return platform::WritePrivateProfileStringA(kTranscodeSection, kTranscodeKey, kTranscodeAlways, file_);
}

LoadedSettings SettingsFile::LoadSettings() const {
  LoadedSettings settings;
  const platform::ProfileSnapshot file(file_);
  const int32_t number = file.GetInt(kGenreSection, kGenreKey, kGenreUnset);
  settings.genre_offset = number == kGenreUnset ? 0 : static_cast<int8_t>(number & 0xFF);
  const int32_t x = file.GetInt(kPositionSection, PositionKey("_X"), 0);
  const int32_t y = file.GetInt(kPositionSection, PositionKey("_Y"), 0);
  const int32_t w = file.GetInt(kPositionSection, PositionKey("_W"), 0);
  if (x != 0 || w != 0) settings.position = std::pair{x, y};
  return settings;
}

bool SettingsFile::SaveSettings(int genre_offset, const WindowGeometry& window) const {
  if (!platform::WritePrivateProfileStringA(kGenreSection, kGenreKey, std::to_string(genre_offset), file_))
    return false;
  const WindowGeometry zero{};
  const WindowGeometry& g = window.minimised_or_maximised ? zero : window;
  const std::pair<const char*, int32_t> keys[] = {{"_X", g.x}, {"_Y", g.y}, {"_W", g.width}, {"_H", g.height}};
  for (const auto& [suffix, value] : keys)
    if (!platform::WritePrivateProfileStringA(kPositionSection, PositionKey(suffix), std::to_string(value), file_))
      return false;
  return true;
}

}  // namespace songmanager
