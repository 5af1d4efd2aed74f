// zolaria pull N... [--to DIR] [--force] | pull --all: reads songs back from the watch into MP3
// files, each the file it was added from, from its audio offset on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/beyond/song_pull.hpp"
#include "cli/command_registry.hpp"
#include "cli/commands/card_reads.hpp"
#include "cli/text.hpp"
#include "cli/watch_session.hpp"
#include "platform/c_file.hpp"

namespace cli {
namespace {

struct Options {
  std::vector<std::string> numbers;
  bool all = false;
  bool force = false;
  std::optional<std::string> to;
};

// The file's name: the source's own bytes, or a name made from the Latin-1 tag texts.
std::string FileNameFor(const cardlib::SongRecord& record, uint32_t number) {
  const std::string name = cardlib::PulledFileName(record, number);
  return record.source_path[0] != '\0' ? name : Utf8FromLatin1(name);
}

bool WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool force, std::string& error) {
  // Never replaces a file that is there, unless asked to.
  std::FILE* f = platform::OpenNewCFile(path, force);
  if (f == nullptr) {
    error = errno == EEXIST ? "is there already (--force replaces it)" : std::string("cannot be created: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "could not be written whole";
    std::filesystem::remove(path);
    return false;
  }
  return true;
}

int RunPull(CommandContext& ctx, const Options& options) {
  if (options.all == !options.numbers.empty()) return ctx.UsageError("give song numbers or --all, not both");
  const std::filesystem::path folder = options.to ? std::filesystem::path(*options.to) : std::filesystem::path(".");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return ctx.Fail(PathForTerminal(folder.string()) + ": not a folder");
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  const auto songs = watch.Songs();
  std::vector<uint32_t> indexes;
  if (options.all) {
    for (uint32_t k = 0; k < songs.size(); ++k) indexes.push_back(k);
  } else {
    for (const auto& word : options.numbers) {
      uint32_t index = 0;
      if (!ParseSongNumber(ctx, word, static_cast<uint32_t>(songs.size()), index)) return kExitUsage;
      indexes.push_back(index);
    }
  }
  ExportsCardPort card(watch.record());
  size_t pulled = 0;
  for (const uint32_t k : indexes) {
    cardlib::SongRecord record;
    std::memcpy(&record, songs[k], sizeof record);
    const std::filesystem::path path = folder / FileNameFor(record, k + 1);
    const std::string shown = PathForTerminal(path.string());
    if (!options.force && std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      ctx.Warn(shown + " is there already (--force replaces it); song " + std::to_string(k + 1) + " not pulled");
      continue;
    }
    ProgressLine progress(ctx.err, "pulling " + std::to_string(k + 1) + " " + Latin1ForTerminal(SongTitle(*songs[k])));
    const auto bytes = cardlib::PullSong(card, SongStart(watch.songs(), k), record, [&](uint64_t done, uint64_t total) {
      progress.Show(done, total);
      return true;
    });
    progress.Finish(bytes.has_value());
    if (!bytes) {
      ctx.Warn("song " + std::to_string(k + 1) + " could not be read from the watch");
      continue;
    }
    std::string error;
    if (!WriteNewFile(path, *bytes, options.force, error)) {
      ctx.Warn(shown + " " + error + "; song " + std::to_string(k + 1) + " not pulled");
      continue;
    }
    ctx.out << "song " << k + 1 << " -> " << shown << " (" << bytes->size() << " bytes)\n";
    ++pulled;
  }
  ctx.out << "pulled " << pulled << " of " << indexes.size() << " songs\n";
  return pulled == indexes.size() ? kExitOk : kExitFailure;
}

CommandRun Define(CommandOptions& options) {
  auto o = std::make_shared<Options>();
  options.Arguments("N", o->numbers, "song numbers as \"zolaria list\" shows them");
  options.Flag("--all", o->all, "every song on the watch");
  options.Value("--to", "DIR", o->to, "the folder the files go into (default: the current folder)");
  options.Flag("--force", o->force, "replace files that are there already");
  return [o](CommandContext& ctx) { return RunPull(ctx, *o); };
}

const CommandRegistrar registrar({"pull", "pull N... | --all [--to DIR] [--force]",
                                  "reads songs back from the watch into MP3 files", Define});

}  // namespace
}  // namespace cli
