// zolaria info [--json]: the watch's card as the card library knows it: space, song count, CID,
// generation ID and the record file that goes with it.
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

// The CID in capitals as "dock probe" and "card create --cid" write it; the generation ID in
// small letters as "card show" writes it.
std::string Hex(const uint8_t* bytes, size_t n, bool capitals) {
  std::string s;
  char two[3];
  for (size_t k = 0; k < n; ++k) {
    std::snprintf(two, sizeof two, capitals ? "%02X" : "%02x", bytes[k]);
    s += two;
  }
  return s;
}

int RunInfo(CommandContext& ctx, bool json) {
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  const auto* head = ZOL_SONG_BUFFER_HEAD(watch.songs());
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  const std::string cid = Hex(head->record_file_header + 8, 16, true);
  const std::string generation = Hex(head->record_file_header + 24, 16, false);
  const uint32_t count = watch.SongCount();
  const std::string file = watch.RecordFilePath();
  if (json) {
    Json doc;
    doc["total_kb"] = total_kb;
    doc["free_kb"] = free_kb;
    doc["song_count"] = count;
    doc["cid"] = cid;
    doc["generation_id"] = generation;
    doc["record_file"] = FileNameUtf8(file);
    WriteJsonLine(ctx.out, doc);
    return kExitOk;
  }
  ctx.out << "total:         " << total_kb << " KB\n";
  ctx.out << "free:          " << free_kb << " KB\n";
  ctx.out << "songs:         " << count << "\n";
  ctx.out << "CID:           " << cid << "\n";
  ctx.out << "generation ID: " << generation << "\n";
  ctx.out << "record file:   " << PathForTerminal(file) << "\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto json = std::make_shared<bool>(false);
  options.Flag("--json", *json, "one JSON object");
  return [json](CommandContext& ctx) { return RunInfo(ctx, *json); };
}

const CommandRegistrar registrar({"info", "info [--json]",
                                  "the watch's card: space, song count, CID, generation ID, record file", Define});

}  // namespace
}  // namespace cli
