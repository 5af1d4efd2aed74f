#pragma once
// --transcode for add and sync: a file the watch cannot take for its rate or layer is transcoded
// into a temporary folder (kept until the command ends, since the download reads it) under its
// own name, and analysed again.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/command_registry.hpp"
#include "songmanager/analysis/song_analyser.hpp"

namespace cli {

struct TranscodeOptions {
  bool enabled = false;
  int rate = 128;  // kbit/s
};
// --transcode and --rate KBPS on a command.
void DeclareTranscodeOptions(CommandOptions& options, bool& enabled, std::optional<std::string>& rate);
// False with a usage error for a rate the watch does not play or a build without the libraries.
bool ParseTranscodeOptions(CommandContext& ctx, bool enabled, const std::optional<std::string>& rate, TranscodeOptions& out);

class TranscodeFolder {
 public:
  TranscodeFolder() = default;
  ~TranscodeFolder();
  TranscodeFolder(const TranscodeFolder&) = delete;
  TranscodeFolder& operator=(const TranscodeFolder&) = delete;
  // A new file path under the folder, named as `original`; empty when the folder cannot be made.
  std::filesystem::path PathFor(const std::filesystem::path& original, std::string& error);

 private:
  std::filesystem::path folder_;
  int files_ = 0;
};

// After `analyser` refused `path`: when the refusal is the file's rate or header (not a file that
// cannot be read), transcodes it and analyses the new file. True with the analyser holding a
// downloadable record of the new file; otherwise the reason is warned.
bool TranscodeRefusedFile(CommandContext& ctx, songmanager::SongAnalyser& analyser, const std::string& path,
                          const TranscodeOptions& options, TranscodeFolder& folder);

}  // namespace cli
