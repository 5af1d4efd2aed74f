// zolaria delete N...: removes songs from the watch, numbered as "zolaria list" shows them.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

// Checks every song number against the opened list before anything is deleted, so one bad number
// leaves all the songs in place. The indexes are sorted and freed of repeats, then handed over in
// one call, which lets them all refer to the list as it was before the deletion. The capacity and
// song count printed at the end are read after it.
int RunDelete(CommandContext& ctx, const std::vector<std::string>& words) {
  if (words.empty()) return ctx.UsageError("which songs? give their numbers");
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  const uint32_t count = watch.SongCount();
  std::vector<uint32_t> indexes;
  for (const auto& word : words) {
    uint32_t index = 0;
    if (!ParseSongNumber(ctx, word, count, index)) return kExitUsage;
    indexes.push_back(index);
  }
  std::sort(indexes.begin(), indexes.end());
  // unique drops only neighbouring repeats, hence the sort before it: indexes 4, 2, 4 become 2, 4,
  // 4 and then 2, 4, so the call and the printed total both count two songs.
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  const CardWriteScope writing(ctx);
  if (DeleteSongDataEx(watch.record(), watch.songs(), static_cast<uint32_t>(indexes.size()), indexes.data()) == 0)
    return ctx.Fail("the songs could not be deleted from the watch");
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  ctx.out << "deleted " << indexes.size() << " songs; the watch holds " << watch.SongCount() << " songs, " << free_kb
          << " KB free\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto words = std::make_shared<std::vector<std::string>>();
  options.Arguments("N", *words, "song numbers as \"zolaria list\" shows them");
  return [words](CommandContext& ctx) { return RunDelete(ctx, *words); };
}

const CommandRegistrar registrar({"delete", "delete N...", "deletes songs from the watch", Define});

}  // namespace
}  // namespace cli
