#pragma once
// The remover's command line: blank-separated words; a word starting with "/" or "-" is an
// option named by its second character ("M" silences the run, "D" turns self-deletion off);
// every other word and letter is ignored. "--root DIR" picks the Windows tree and "--device
// VVVV:PPPP" another device than the build's dock; both are taken out first, so a folder such
// as "/mnt/win98" is never read as an option.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remover {

struct RemoverSettings {
  bool messages = true;
  // Nothing turns it on; the remover's copy is never scheduled for deletion.
  bool self_delete = false;
};

RemoverSettings ReadCommandLine(std::string_view command_line);

struct ProgramArguments {
  std::optional<std::filesystem::path> root;
  bool root_without_folder = false;  // "--root" with no folder after it
  std::optional<std::string> device;  // "--device VVVV:PPPP", as given
  bool device_without_value = false;
  std::string command_line;          // the other words, joined by blanks
};

ProgramArguments SplitProgramArguments(const std::vector<std::string>& args);

}  // namespace remover
