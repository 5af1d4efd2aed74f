// zolaria analyse [--json] FILE...: the analysis the song manager runs when a file is picked, with
// the information view's Tag and Detail rows, or every field the analysis wrote as JSON.
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/json_writer.hpp"
#include "platform/message_box.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace cli {
namespace {

using songmanager::InfoMode;
using songmanager::InfoRow;
using songmanager::SongAnalyser;

constexpr char kUsage[] = "  analyse [--json] FILE...\n";

// Tag texts are Latin-1 and may hold anything; the terminal gets UTF-8 and no control codes.
std::string ForTerminal(const std::string& latin1) {
  std::string text;
  for (const unsigned char c : latin1) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      text += '?';
    } else if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

// Paths are shown as the user typed them, control codes aside.
std::string PathForTerminal(const std::string& path) {
  std::string text = path;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// The analyser forms its own mode's rows (Tag); the Detail rows are formed once more, no more.
std::vector<InfoRow> DetailRows(const SongAnalyser& analyser) {
  songmanager::ViewContext context = analyser.view_context();
  context.mode = InfoMode::kDetail;
  return songmanager::ShowSongRecord(analyser.pending_record(), context);
}

void PrintRows(std::ostream& out, const char* heading, const std::vector<InfoRow>& rows) {
  out << "  " << heading << "\n";
  for (const auto& row : rows) {
    std::string title = row.title;
    title.resize(14, ' ');
    std::string line = "    " + title + ForTerminal(row.value);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

void WriteRows(JsonWriter& json, const std::vector<InfoRow>& rows) {
  json.BeginArray();
  for (const auto& row : rows) json.BeginObject().Field("title", row.title).Field("value", row.value).EndObject();
  json.EndArray();
}

void WriteJson(std::ostream& out, const std::string& path, const SongAnalyser& analyser,
               const std::vector<InfoRow>& tag, const std::vector<InfoRow>& detail) {
  const cardlib::SongRecord& r = analyser.pending_record();
  using songmanager::TagText;
  JsonWriter json;
  json.BeginObject().Key("path").FileName(path);
  json.Field("status", static_cast<unsigned>(analyser.status()))
      .Field("mpeg_version", static_cast<unsigned>(analyser.mpeg_version()))
      .Field("bit_rate", r.bit_rate)
      .Field("sample_rate_index", r.sample_rate_index)
      .Field("channel_mode", r.channel_mode)
      .Field("file_size", r.file_size)
      .Field("data_size", r.data_size)
      .Field("audio_offset", r.audio_offset)
      .Field("play_time", r.play_time_ms)
      .Field("file_time", r.file_time)
      .Field("low_sampling", r.low_sampling);
  json.Key("substitute_header");
  if (r.low_sampling != 0) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", r.substitute_header[0], r.substitute_header[1],
                  r.substitute_header[2], r.substitute_header[3]);
    json.String(hex);
  } else {
    json.Null();
  }
  json.Field("title", TagText(r, cardlib::kTagTitle, cardlib::kTagTextSize))
      .Field("artist", TagText(r, cardlib::kTagArtist, cardlib::kTagTextSize))
      .Field("album", TagText(r, cardlib::kTagAlbum, cardlib::kTagTextSize))
      .Field("year", TagText(r, cardlib::kTagYear, songmanager::kTagYearSize))
      .Field("comment", TagText(r, cardlib::kTagComment, cardlib::kTagTextSize))
      .Field("genre", unsigned{r.tag_block[cardlib::kTagGenre]})
      .Field("tag_present", analyser.tag_present())
      .Field("downloadable", analyser.downloadable());
  json.Key("rows").BeginObject();
  json.Key("tag");
  WriteRows(json, tag);
  json.Key("detail");
  WriteRows(json, detail);
  json.EndObject().EndObject();
  out << json.str() << "\n";
}

// Restores the message box port when the command ends.
class PortScope {
 public:
  explicit PortScope(std::shared_ptr<platform::MessageBoxPort> port) : previous_(platform::CurrentMessageBoxPort()) {
    platform::SetMessageBoxPort(std::move(port));
  }
  ~PortScope() { platform::SetMessageBoxPort(previous_); }
  PortScope(const PortScope&) = delete;
  PortScope& operator=(const PortScope&) = delete;

 private:
  std::shared_ptr<platform::MessageBoxPort> previous_;
};

int RunAnalyse(CommandContext& ctx) {
  bool json = false, options_done = false;
  std::vector<std::string> files;
  for (const auto& arg : ctx.args) {
    if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      ctx.err << "zolaria analyse: unknown option '" << arg << "'\nusage:\n" << kUsage;
      return kExitUsage;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    ctx.err << "zolaria analyse: no file given\nusage:\n" << kUsage;
    return kExitUsage;
  }

  // Failures the analysis reports come out on the error stream, one line each.
  PortScope port(std::make_shared<platform::TerminalMessageBox>(ctx.err, nullptr));
  SongAnalyser analyser;  // one pending record for every file, as in the window
  bool all_good = true;
  for (size_t i = 0; i < files.size(); ++i) {
    // The record keeps the full path, so the file is found again whatever the current folder.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(files[i], ec);
    const std::string path = ec ? files[i] : absolute.string();
    analyser.pending_record().character.chosen = 0;  // a new file starts without a character
    const bool analysed = analyser.AnalyseSongFile(path) == 1;
    all_good = all_good && analysed && analyser.downloadable();
    // A refused file leaves the view empty, in either mode.
    const auto& tag = analyser.rows();
    const auto detail = analysed ? DetailRows(analyser) : songmanager::EmptyRows(InfoMode::kDetail);
    if (json) {
      WriteJson(ctx.out, path, analyser, tag, detail);
    } else {
      if (i > 0) ctx.out << "\n";
      ctx.out << PathForTerminal(path) << "\n";
      PrintRows(ctx.out, "[Tag]", tag);
      PrintRows(ctx.out, "[Detail]", detail);
    }
  }
  ctx.out.flush();
  return all_good ? kExitOk : kExitFailure;
}

const CommandRegistrar registrar({"analyse", kUsage, RunAnalyse});

}  // namespace
}  // namespace cli
