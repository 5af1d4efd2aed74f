#pragma once
// The about box without a window: its template (dialog units of its font) with the controls'
// identifiers, texts and places, and the three version texts it shows, each read from its file's
// version information ("---" where none can be read). The Qt and the Win32 about boxes draw it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace songmanager {

inline constexpr char kNoVersionText[] = "---";
// The box has no title bar; the text names its window (task lists, window searches).
inline constexpr char kAboutTitle[] = "About Zolaria";

inline constexpr int kAboutTemplateId = 173;
inline constexpr int kAboutWidth = 152, kAboutHeight = 90;  // dialog units
inline constexpr char kAboutFont[] = "Arial";
inline constexpr int kAboutPointSize = 12;
// Static texts green on black; the other controls in the main window's face colour.
inline constexpr uint32_t kAboutTextRgb = 0x00FF00;
inline constexpr uint32_t kAboutBackgroundRgb = 0x000000;
inline constexpr uint32_t kFaceRgb = 0xD2FBEA;  // RGB(210, 251, 234)

enum AboutControl : int {
  kAboutProgramVersion = 1048,
  kAboutLibraryVersion = 1049,
  kAboutDriverVersion = 1050,
  kAboutBitmap = 1047,
  kAboutOkButton = 1064,
  kAboutEndButton = 1065,
};

// A static text of the box; `centred` or left-aligned.
struct AboutText {
  int id;
  std::string text;
  bool centred;
  int x, y, width, height;  // dialog units
};

// A control placed by its top-left corner in dialog units and sized in pixels (its bitmaps').
struct AboutImage {
  int id;
  const char* text;
  int x, y;
  int width_px, height_px;
};

inline constexpr AboutImage kAboutImages[] = {
    {kAboutBitmap, "", 12, 16, 34, 34},
    {kAboutOkButton, "OK", 56, 76, 57, 20},
    {kAboutEndButton, "END", 142, 1, 17, 17},
};

// The files whose versions the box shows.
struct AboutFiles {
  std::filesystem::path program;
  std::filesystem::path library;
  std::filesystem::path driver;
};

struct AboutVersions {
  std::string program, library, driver;
};

// The dock driver as the system installs it: system32\drivers\zoldock.sys of the system's Windows
// folder; where there is none, of the folder that stands in for it (the settings folder).
std::filesystem::path DockDriverFile();

// The "FileVersion" text of a file, or "---".
std::string VersionText(const std::filesystem::path& file);
AboutVersions ReadAboutVersions(const AboutFiles& files);

// The nine static texts in template order, the versions in their controls.
std::vector<AboutText> AboutTexts(const AboutVersions& versions);

}  // namespace songmanager
