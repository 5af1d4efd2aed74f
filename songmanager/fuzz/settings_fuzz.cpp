// Fuzz target for the settings file "zolsync.ini": the input is the file. The file-type list
// always starts with MP3 and ends with all files, holds at most the 32 configured types between
// them, each text cut to the list's 63 characters; a save of the genre offset and the window's
// place reads back as saved and leaves the file types as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "songmanager/settings/settings_file.hpp"
#include "testing/temp_folder.hpp"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zolaria::testing::TempFolder folder;
  const std::filesystem::path path = folder.path() / songmanager::kSettingsFileName;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const songmanager::SettingsFile settings(path);

  const auto types = settings.ReadFileTypes();
  Check(types.size() >= 3 && types.size() <= 3 + songmanager::kFileTypeSlots, "file-type count");
  Check(types.front().description == songmanager::kMp3FileType, "MP3 first");
  Check(types.back().description == songmanager::kAllFileType && types.back().filter.empty(), "all files last");
  for (const auto& t : types) {
    Check(!t.description.empty(), "an empty description listed");
    Check(t.description.size() < songmanager::kFileTypeTextSize && t.filter.size() < songmanager::kFileTypeTextSize,
          "a text longer than the list holds");
  }
  const auto loaded = settings.LoadSettings();
  Check(loaded.genre_offset >= -128 && loaded.genre_offset <= 127, "genre offset out of a byte");

  // The save reads back, and touches nothing of the file types.
  const int offset = size > 0 ? static_cast<int8_t>(data[0]) : 3;
  const songmanager::WindowGeometry window{17, -4, 640, 480, false};
  if (settings.SaveSettings(offset, window)) {
    const auto again = settings.LoadSettings();
    Check(again.genre_offset == offset, "genre offset not read back");
    Check(again.position && again.position->first == 17 && again.position->second == -4, "position not read back");
    Check(settings.ReadFileTypes() == types, "file types changed by a save");
  }
  return 0;
}
