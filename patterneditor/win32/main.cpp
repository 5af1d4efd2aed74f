// zolpose.exe: the character pattern editor, as a native Win32 program.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "patterneditor/win32/win32_editor_window.hpp"
#include "platform/folders.hpp"
#include "platform/program_help.hpp"

namespace {
platform::ProgramHelp Help() {
  return {"zolpose", ZOLARIA_VERSION,
          "zolpose: the Zolaria character pattern editor, for the figures the watch shows while a song plays.",
          "zolpose [--help | --version] [FILE.chr]",
          {},
          "FILE.chr, when given, is opened at the start."};
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> words(__argv + 1, __argv + __argc);
  if (const auto end = platform::AnswerHelpOrVersion(words, Help(), std::cout)) return *end;
  platform::win32::Win32Platform platform;
  pattern::win32::Win32WindowOptions options;
  options.folders = {platform::ProgramFolder(), platform::InstalledCharacterFolder(), platform::UserCharacterFolder()};
  pattern::win32::Win32EditorWindow window(std::move(options));
  window.Show();
  // A pattern named on the command line (or by Explorer) opens in the window at once.
  if (!words.empty() && !words.back().starts_with('-')) window.editor().OpenNamedFile(words.back());
  platform.loop().RunUntil([&] { return window.closed() || platform.messages().quit(); });
  return 0;
}
