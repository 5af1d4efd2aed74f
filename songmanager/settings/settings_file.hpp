#pragma once
// The song manager's settings file "zolsync.ini": extra file types for the folder tree's filter
// (read only), the genre offset and the main window's position (read at the first show, written
// at shutdown). Everything goes through the platform's INI profiles, so a file edited by hand
// keeps its comments and unknown keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace songmanager {

inline constexpr char kSettingsFileName[] = "zolsync.ini";
inline constexpr char kExtensionSection[] = "Extension";
inline constexpr char kGenreSection[] = "GenreNumber";
inline constexpr char kGenreKey[] = "Number";
inline constexpr char kPositionSection[] = "WindowPosition";
inline constexpr char kPositionPrefix[] = "CDialog";
inline constexpr int32_t kGenreUnset = 255;   // the default, meaning offset 0
inline constexpr int kFileTypeSlots = 32;     // "Desc0".."Desc31", "Ext0".."Ext31"
inline constexpr size_t kFileTypeTextSize = 64;

// One line of the file-type list and its extension filter (empty: every file with a dot).
struct FileType {
  std::string description;
  std::string filter;
  bool operator==(const FileType&) const = default;
};

// Where the window was, as shutdown found it.
struct WindowGeometry {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool minimised_or_maximised = false;
};

// What the first show restores.
struct LoadedSettings {
  int genre_offset = 0;
  // The top-left corner to move the window to, when one was saved.
  std::optional<std::pair<int32_t, int32_t>> position;
};

class SettingsFile {
 public:
  // "zolsync.ini" in the platform's configuration folder.
  SettingsFile();
  explicit SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& path() const { return file_; }

  // "MP3 file (*.mp3)" with "MP3", "Audio files" with every audio kind, the configured types in
  // key order, "All file (*.*)".
  std::vector<FileType> ReadFileTypes() const;
  // Whether copies the watch can play are made without asking; "always" saved by the owner.
  bool TranscodeAlways() const;
  bool SetTranscodeAlways() const;

  LoadedSettings LoadSettings() const;
  // Writes the genre offset, then the four position keys (zeros for a minimised or maximised
  // window); each write only after the one before it succeeded. False at the first failure.
  bool SaveSettings(int genre_offset, const WindowGeometry& window) const;

 private:
  std::filesystem::path file_;
};

inline constexpr char kMp3FileType[] = "MP3 file (*.mp3)";
// Every file the watch takes with a transcoded copy, and playlists; ';' joins whole extensions.
inline constexpr char kAudioFileType[] = "Audio files (*.mp3 *.flac *.ogg *.opus *.m4a *.wav, playlists)";
inline constexpr char kAudioFilter[] = "mp3;flac;ogg;oga;opus;m4a;mp4;aac;wav;m3u;m3u8;pls";
// Whether a file the watch cannot take is copied without asking: [Transcode] Copies=always.
inline constexpr char kTranscodeSection[] = "Transcode";
inline constexpr char kTranscodeKey[] = "Copies";
inline constexpr char kTranscodeAlways[] = "always";
inline constexpr char kAllFileType[] = "All file (*.*)";

}  // namespace songmanager
