#include "cli/commands/transcode_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>

#include "cli/commands/card_reads.hpp"
#include "cli/text.hpp"
#include "songmanager/transcode/transcoder.hpp"

namespace cli {

void DeclareTranscodeOptions(CommandOptions& options, bool& enabled, std::optional<std::string>& rate) {
  options.Flag("--transcode", enabled,
               "files above 128 kbit/s or not Layer III are decoded and encoded again at 128 kbit/s (or --rate)");
  options.Value("--rate", "KBPS", rate, "the rate --transcode encodes at: 32 to 128 kbit/s");
}

bool ParseTranscodeOptions(CommandContext& ctx, bool enabled, const std::optional<std::string>& rate, TranscodeOptions& out) {
  out.enabled = enabled;
  if (rate) {
    static const int kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128};
    char* end = nullptr;
    const long r = std::strtol(rate->c_str(), &end, 10);
    bool known = !rate->empty() && *end == '\0';
    if (known) known = std::find(std::begin(kRates), std::end(kRates), r) != std::end(kRates);
    if (!enabled || !known) {
      ctx.UsageError(!enabled ? "--rate goes with --transcode"
                              : "--rate " + *rate + ": the watch plays 32, 40, 48, 56, 64, 80, 96, 112 or 128 kbit/s");
      return false;
    }
    out.rate = static_cast<int>(r);
  }
  if (enabled && !songmanager::TranscoderAvailable()) {
    ctx.UsageError("--transcode: " + songmanager::TranscoderMissingText());
    return false;
  }
  return true;
}

TranscodeFolder::~TranscodeFolder() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::filesystem::path TranscodeFolder::PathFor(const std::filesystem::path& original, std::string& error) {
  std::error_code ec;
  if (folder_.empty()) {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 20 && folder_.empty() && !ec; ++attempt) {
      const auto candidate = base / ("zolaria-transcode-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec)) folder_ = candidate;
    }
    if (folder_.empty()) {
      error = "no temporary folder for transcoded files" + (ec ? ": " + ec.message() : std::string());
      return {};
    }
  }
  // One folder per file keeps each file's own name even when two share it.
  const auto sub = folder_ / std::to_string(++files_);
  if (!std::filesystem::create_directory(sub, ec)) {
    error = sub.string() + " cannot be made: " + ec.message();
    return {};
  }
  return sub / original.filename();
}

bool TranscodeRefusedFile(CommandContext& ctx, songmanager::SongAnalyser& analyser, const std::string& path,
                          const TranscodeOptions& options, TranscodeFolder& folder) {
  if (!options.enabled || analyser.refusal() != songmanager::Refusal::kNone) return false;
  std::string error;
  const auto target = folder.PathFor(path, error);
  if (target.empty()) {
    ctx.Warn(error);
    return false;
  }
  ProgressLine progress(ctx.err, "transcoding " + PathForTerminal(path));
  const auto result = songmanager::TranscodeFile(path, target, options.rate, [&](uint64_t done, uint64_t total) {
    progress.Show(done, total);
    return true;
  });
  progress.Finish(result.ok);
  if (!result.ok) {
    ctx.Warn(PathForTerminal(result.error));
    return false;
  }
  if (analyser.AnalyseSongFile(target.string()) != 1 || !analyser.downloadable()) {
    ctx.Warn(PathForTerminal(path) + ": transcoded at " + std::to_string(options.rate) +
             " kbit/s, still not downloadable song data");
    return false;
  }
  ctx.out << PathForTerminal(path) << ": transcoded at " << options.rate << " kbit/s ("
          << static_cast<int>(result.audio_seconds) << " s of audio)\n";
  return true;
}

}  // namespace cli
