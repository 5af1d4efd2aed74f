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
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "platform/message_box.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace cli {
namespace {

using songmanager::InfoMode;
using songmanager::InfoRow;
using songmanager::SongAnalyser;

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
    std::string line = "    " + title + Latin1ForTerminal(row.value);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

// One document serves every file: its members and rows are made for the first file and
// overwritten in place after that, so a long list of files costs few allocations per file.
class AnalyseJson {
 public:
  void Write(std::ostream& out, const std::string& path, const SongAnalyser& analyser,
             const std::vector<InfoRow>& tag, const std::vector<InfoRow>& detail) {
    const cardlib::SongRecord& r = analyser.pending_record();
    using songmanager::TagText;
    Set(doc_["path"], FileNameUtf8(path));
    doc_["status"] = static_cast<unsigned>(analyser.status());
    doc_["mpeg_version"] = static_cast<unsigned>(analyser.mpeg_version());
    doc_["bit_rate"] = r.bit_rate;
    doc_["sample_rate_index"] = r.sample_rate_index;
    doc_["channel_mode"] = r.channel_mode;
    doc_["file_size"] = r.file_size;
    doc_["data_size"] = r.data_size;
    doc_["audio_offset"] = r.audio_offset;
    doc_["play_time"] = r.play_time_ms;
    doc_["file_time"] = r.file_time;
    doc_["low_sampling"] = r.low_sampling;
    if (r.low_sampling != 0) {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", r.substitute_header[0], r.substitute_header[1],
                    r.substitute_header[2], r.substitute_header[3]);
      Set(doc_["substitute_header"], hex);
    } else {
      doc_["substitute_header"] = nullptr;
    }
    Set(doc_["title"], Utf8FromLatin1(TagText(r, cardlib::kTagTitle, cardlib::kTagTextSize)));
    Set(doc_["artist"], Utf8FromLatin1(TagText(r, cardlib::kTagArtist, cardlib::kTagTextSize)));
    Set(doc_["album"], Utf8FromLatin1(TagText(r, cardlib::kTagAlbum, cardlib::kTagTextSize)));
    Set(doc_["year"], Utf8FromLatin1(TagText(r, cardlib::kTagYear, songmanager::kTagYearSize)));
    Set(doc_["comment"], Utf8FromLatin1(TagText(r, cardlib::kTagComment, cardlib::kTagTextSize)));
    doc_["genre"] = unsigned{r.tag_block[cardlib::kTagGenre]};
    doc_["tag_present"] = analyser.tag_present();
    doc_["downloadable"] = analyser.downloadable();
    FillRows(doc_["rows"]["tag"], tag);
    FillRows(doc_["rows"]["detail"], detail);
    WriteJsonLine(out, doc_);
  }

 private:
  static void Set(Json& slot, std::string_view text) {
    if (slot.is_string()) slot.get_ref<std::string&>().assign(text);
    else slot = std::string(text);
  }
  static void FillRows(Json& list, const std::vector<InfoRow>& rows) {
    if (!list.is_array() || list.size() != rows.size()) {
      list = Json::array();
      for (size_t i = 0; i < rows.size(); ++i) list.push_back({{"title", ""}, {"value", ""}});
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      Json& row = list[i];
      Set(row["title"], Utf8FromLatin1(rows[i].title));
      Set(row["value"], Utf8FromLatin1(rows[i].value));
    }
  }

  Json doc_;
};

// The analysis speaks of "that file", as the window where the user just picked it does; over a
// list of files the terminal has to say which one. Restores the previous port when it goes.
class FileNamingMessageBox final : public platform::MessageBoxPort {
 public:
  explicit FileNamingMessageBox(std::ostream& err)
      : terminal_(std::make_shared<platform::TerminalMessageBox>(err, nullptr)),
        previous_(platform::CurrentMessageBoxPort()) {}
  ~FileNamingMessageBox() override = default;
  void set_file(const std::string& path) { file_ = PathForTerminal(path); }
  platform::MessageAnswer Show(const platform::MessageBoxRequest& request) override {
    platform::MessageBoxRequest named = request;
    named.text = file_ + ": " + request.text;
    return terminal_->Show(named);
  }
  const std::shared_ptr<platform::MessageBoxPort>& previous() const { return previous_; }

 private:
  std::shared_ptr<platform::TerminalMessageBox> terminal_;
  std::shared_ptr<platform::MessageBoxPort> previous_;
  std::string file_;
};

class PortScope {
 public:
  explicit PortScope(std::shared_ptr<FileNamingMessageBox> port) : port_(std::move(port)) {
    platform::SetMessageBoxPort(port_);
  }
  ~PortScope() { platform::SetMessageBoxPort(port_->previous()); }
  PortScope(const PortScope&) = delete;
  PortScope& operator=(const PortScope&) = delete;

 private:
  std::shared_ptr<FileNamingMessageBox> port_;
};

struct Options {
  std::vector<std::string> files;
  bool json = false;
};

int RunAnalyse(CommandContext& ctx, const Options& options) {
  const bool json = options.json;
  const auto& files = options.files;
  if (files.empty()) return ctx.UsageError("no file given");

  // Failures the analysis reports come out on the error stream, one line each, naming the file.
  const auto boxes = std::make_shared<FileNamingMessageBox>(ctx.err);
  PortScope port(boxes);
  SongAnalyser analyser;  // one pending record for every file, as in the window
  AnalyseJson document;
  bool all_good = true;
  for (size_t i = 0; i < files.size(); ++i) {
    // The record keeps the full path, so the file is found again whatever the current folder.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(files[i], ec);
    const std::string path = ec ? files[i] : absolute.string();
    analyser.pending_record().character.chosen = 0;  // a new file starts without a character
    boxes->set_file(path);
    const bool analysed = analyser.AnalyseSongFile(path) == 1;
    all_good = all_good && analysed && analyser.downloadable();
    // A refused file leaves the view empty, in either mode.
    const auto& tag = analyser.rows();
    const auto detail = analysed ? DetailRows(analyser) : songmanager::EmptyRows(InfoMode::kDetail);
    if (json) {
      document.Write(ctx.out, path, analyser, tag, detail);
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

CommandRun Define(CommandOptions& take) {
  auto options = std::make_shared<Options>();
  take.Arguments("FILE", options->files, "MP3 files; after -- a name may start with -");
  take.Flag("--json", options->json, "every field the analysis wrote, one JSON object per file");
  return [options](CommandContext& ctx) { return RunAnalyse(ctx, *options); };
}

const CommandRegistrar registrar({"analyse", "analyse [--json] FILE...",
                                  "the song manager's analysis of MP3 files: the Tag and Detail rows", Define});

}  // namespace
}  // namespace cli
