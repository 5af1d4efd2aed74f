// zolaria analyse [--json] FILE...: the analysis the song manager runs when a file is picked, with
// the information view's Tag and Detail rows, or every field the analysis wrote as JSON.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "platform/message_box.hpp"
#include "platform/output_streams.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace cli {
namespace {

using songmanager::InfoMode;
using songmanager::InfoRow;
using songmanager::SongAnalyser;

constexpr size_t kTitleWidth = 14;
// More threads than this bring no more speed from a disk and only cost memory and start-up.
constexpr size_t kMostThreads = 8;

// The analyser forms its own mode's rows (Tag); the Detail rows are formed once more, no more.
std::vector<InfoRow> DetailRows(const SongAnalyser& analyser) {
  songmanager::ViewContext context = analyser.view_context();
  context.mode = InfoMode::kDetail;
  return songmanager::ShowSongRecord(analyser.pending_record(), context);
}

void PrintRows(std::string& out, const char* heading, const std::vector<InfoRow>& rows) {
  out += "  ";
  out += heading;
  out += '\n';
  for (const auto& row : rows) {
    const size_t start = out.size();
    out += "    ";
    out.append(row.title, 0, kTitleWidth);
    out.append(kTitleWidth - std::min(row.title.size(), kTitleWidth), ' ');
    out += Latin1ForTerminal(row.value);
    while (out.size() > start && out.back() == ' ') out.pop_back();
    out += '\n';
  }
}

void WriteRows(JsonLineWriter& line, std::string_view name, const std::vector<InfoRow>& rows) {
  line.Array(name);
  for (const auto& row : rows) {
    line.Element();
    line.String("title", Utf8FromLatin1(row.title));
    line.String("value", Utf8FromLatin1(row.value));
    line.Close();
  }
  line.Close(']');
}

// The JSON line of one file, members in a fixed order, written straight into the report: a
// document built and dumped for every file costs more than the analysis itself.
void WriteJson(std::string& out, const std::string& path, const SongAnalyser& analyser,
               const std::vector<InfoRow>& tag, const std::vector<InfoRow>& detail) {
  const cardlib::SongRecord& r = analyser.pending_record();
  using songmanager::TagText;
  JsonLineWriter line(out);
  line.Open();
  line.String("path", FileNameUtf8(path));
  line.Number("status", static_cast<unsigned>(analyser.status()));
  line.Number("mpeg_version", static_cast<unsigned>(analyser.mpeg_version()));
  line.Number("bit_rate", r.bit_rate);
  line.Number("sample_rate_index", r.sample_rate_index);
  line.Number("channel_mode", r.channel_mode);
  line.Number("file_size", r.file_size);
  line.Number("data_size", r.data_size);
  line.Number("audio_offset", r.audio_offset);
  line.Number("play_time_ms", r.play_time_ms);
  line.Number("file_time", r.file_time);
  line.Number("low_sampling", r.low_sampling);
  if (r.low_sampling != 0) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", r.substitute_header[0], r.substitute_header[1],
                  r.substitute_header[2], r.substitute_header[3]);
    line.String("substitute_header", hex);
  } else {
    line.Null("substitute_header");
  }
  line.String("title", Utf8FromLatin1(TagText(r, cardlib::kTagTitle, cardlib::kTagTextSize)));
  line.String("artist", Utf8FromLatin1(TagText(r, cardlib::kTagArtist, cardlib::kTagTextSize)));
  line.String("album", Utf8FromLatin1(TagText(r, cardlib::kTagAlbum, cardlib::kTagTextSize)));
  line.String("year", Utf8FromLatin1(TagText(r, cardlib::kTagYear, songmanager::kTagYearSize)));
  line.String("comment", Utf8FromLatin1(TagText(r, cardlib::kTagComment, cardlib::kTagTextSize)));
  line.Number("genre", unsigned{r.tag_block[cardlib::kTagGenre]});
  line.Bool("tag_present", analyser.tag_present());
  line.Bool("downloadable", analyser.downloadable());
  line.Object("rows");
  WriteRows(line, "tag", tag);
  WriteRows(line, "detail", detail);
  line.Close();
  line.Close();
  out += '\n';
}

// What one file gave: its lines for the output stream and the messages its analysis showed.
struct FileReport {
  std::string out;
  std::string err;
  bool good = false;  // analysed and downloadable
};

// The analysis speaks of "that file", as the window where the user just picked it does; over a
// list of files the terminal has to say which one. Each thread analyses one file at a time, so
// a box shown on a thread belongs to the file that thread has in hand and goes into its report.
class FileNamingMessageBox final : public platform::MessageBoxPort {
 public:
  struct Capture {
    std::string file;
    std::ostringstream text;
    platform::TerminalMessageBox box{text, nullptr};
  };

  FileNamingMessageBox() : previous_(platform::CurrentMessageBoxPort()) {}
  platform::MessageAnswer Show(const platform::MessageBoxRequest& request) override {
    if (capture_ == nullptr) return previous_->Show(request);  // a thread that analyses nothing
    platform::MessageBoxRequest named = request;
    named.text = capture_->file + ": " + request.text;
    return capture_->box.Show(named);
  }
  const std::shared_ptr<platform::MessageBoxPort>& previous() const { return previous_; }

  // The calling thread's boxes go to `capture` until it is unset with nullptr.
  static void CaptureOnThisThread(Capture* capture) { capture_ = capture; }

 private:
  std::shared_ptr<platform::MessageBoxPort> previous_;
  static thread_local Capture* capture_;
};

thread_local FileNamingMessageBox::Capture* FileNamingMessageBox::capture_ = nullptr;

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

// One thread's analysis: one pending record for every file it is given, as in the window. What
// a file shows depends on that file alone (a refused file's record is emptied, the fields an
// MPEG-1 file leaves alone are not shown), so which thread analyses which file changes nothing
// in the output.
class FileAnalysis {
 public:
  explicit FileAnalysis(bool json) : json_(json) { FileNamingMessageBox::CaptureOnThisThread(&capture_); }
  ~FileAnalysis() { FileNamingMessageBox::CaptureOnThisThread(nullptr); }
  FileAnalysis(const FileAnalysis&) = delete;
  FileAnalysis& operator=(const FileAnalysis&) = delete;

  void Run(const std::string& file, bool first, FileReport& report) {
    // The record keeps the full path, so the file is found again whatever the current folder.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    const std::string path = ec ? file : absolute.string();
    analyser_.pending_record().character.chosen = 0;  // a new file starts without a character
    capture_.file = PathForTerminal(path);
    const bool analysed = analyser_.AnalyseSongFile(path) == 1;
    report.good = analysed && analyser_.downloadable();
    // A refused file leaves the view empty, in either mode.
    const auto& tag = analyser_.rows();
    const auto detail = analysed ? DetailRows(analyser_) : songmanager::EmptyRows(InfoMode::kDetail);
    report.out.clear();
    if (json_) {
      WriteJson(report.out, path, analyser_, tag, detail);
    } else {
      if (!first) report.out += '\n';
      report.out += capture_.file;
      report.out += '\n';
      PrintRows(report.out, "[Tag]", tag);
      PrintRows(report.out, "[Detail]", detail);
    }
    report.err = capture_.text.str();
    if (!report.err.empty()) capture_.text.str({});
  }

 private:
  bool json_;
  SongAnalyser analyser_;
  FileNamingMessageBox::Capture capture_;
};

// The reports in the order of the command line, the lines in large writes. A file's messages
// come out before its lines, and, when both streams reach the same place (a terminal, 2>&1),
// after every line of the files before it.
class OrderedOutput {
 public:
  OrderedOutput(CommandContext& ctx, bool streams_meet) : ctx_(ctx), streams_meet_(streams_meet) {
    out_.reserve(kWriteSize + kWriteSize / 4);
  }
  ~OrderedOutput() { Finish(); }  // what was analysed is not lost when something throws
  OrderedOutput(const OrderedOutput&) = delete;
  OrderedOutput& operator=(const OrderedOutput&) = delete;

  void Add(const FileReport& report) {
    all_good_ = all_good_ && report.good;
    if (!report.err.empty()) {
      if (streams_meet_) WriteOut();
      err_ += report.err;
      if (streams_meet_) WriteErr();
    }
    out_ += report.out;
    if (out_.size() >= kWriteSize) WriteOut();
  }
  // Messages wait no longer than one batch of files.
  void EndBatch() { WriteErr(); }
  void Finish() {
    WriteErr();
    WriteOut();
    ctx_.out.flush();
  }
  bool all_good() const { return all_good_; }

 private:
  static constexpr size_t kWriteSize = 64 * 1024;
  void WriteOut() {
    if (out_.empty()) return;
    ctx_.out.write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }
  void WriteErr() {
    if (err_.empty()) return;
    ctx_.err.write(err_.data(), static_cast<std::streamsize>(err_.size()));
    ctx_.err.flush();
    err_.clear();
  }

  CommandContext& ctx_;
  bool streams_meet_;
  bool all_good_ = true;
  std::string out_;
  std::string err_;
};

// The files, analysed on a few threads in batches of consecutive files, and reported in order.
// Reading many files at once is what makes a cold disk fast; the threads never get more than a
// few batches ahead of the output, so memory stays small over any number of files.
class AnalysisPool {
 public:
  AnalysisPool(const std::vector<std::string>& files, bool json, size_t threads, size_t batch)
      : files_(files), json_(json), batch_(batch), batches_((files.size() + batch - 1) / batch),
        slots_(threads * 4) {
    for (auto& slot : slots_) slot.reports.resize(batch_);
    workers_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~AnalysisPool() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  void ReportInOrder(OrderedOutput& output) {
    for (size_t b = 0; b < batches_; ++b) {
      Slot& slot = slots_[b % slots_.size()];
      {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return slot.ready; });
      }
      for (size_t i = 0; i < slot.done; ++i) output.Add(slot.reports[i]);
      output.EndBatch();
      if (slot.failure) std::rethrow_exception(slot.failure);
      {
        const std::lock_guard<std::mutex> hold(lock_);
        slot.ready = false;
        reported_ = b + 1;
      }
      work_.notify_all();
    }
  }

 private:
  struct Slot {
    std::vector<FileReport> reports;
    size_t done = 0;  // reports filled, in order
    std::exception_ptr failure;
    bool ready = false;
  };

  void Work() {
    FileAnalysis analysis(json_);
    for (;;) {
      size_t b = 0;
      {
        std::unique_lock<std::mutex> hold(lock_);
        work_.wait(hold, [&] { return stop_ || next_ >= batches_ || next_ < reported_ + slots_.size(); });
        if (stop_ || next_ >= batches_) return;
        b = next_++;
      }
      Slot& slot = slots_[b % slots_.size()];
      const size_t first = b * batch_;
      const size_t count = std::min(batch_, files_.size() - first);
      slot.done = 0;
      slot.failure = nullptr;
      try {
        for (; slot.done < count; ++slot.done)
          analysis.Run(files_[first + slot.done], first + slot.done == 0, slot.reports[slot.done]);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> hold(lock_);
        slot.ready = true;
      }
      done_.notify_one();
    }
  }

  const std::vector<std::string>& files_;
  const bool json_;
  const size_t batch_;
  const size_t batches_;
  std::vector<Slot> slots_;
  std::mutex lock_;
  std::condition_variable work_;  // a slot came free, or the end
  std::condition_variable done_;  // a batch is ready
  size_t next_ = 0;               // the next batch to analyse
  size_t reported_ = 0;           // batches written out
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

struct Options {
  std::vector<std::string> files;
  bool json = false;
};

int RunAnalyse(CommandContext& ctx, const Options& options) {
  const auto& files = options.files;
  if (files.empty()) return ctx.UsageError("no file given");

  // Failures the analysis reports come out on the error stream, one line each, naming the file.
  PortScope port(std::make_shared<FileNamingMessageBox>());
  const bool standard_streams = &ctx.out == &std::cout && &ctx.err == &std::cerr;
  OrderedOutput output(ctx, !standard_streams || platform::StandardOutputAndErrorMeet());

  // Batches of up to 32 files, at least a few per thread, so a short list still spreads out.
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMostThreads,
                                           (files.size() + 1) / 2});
  const size_t batch = std::clamp<size_t>(files.size() / (threads * 4), 1, 32);
  if (threads <= 1) {
    FileAnalysis analysis(options.json);
    FileReport report;
    for (size_t i = 0; i < files.size(); ++i) {
      analysis.Run(files[i], i == 0, report);
      output.Add(report);
      output.EndBatch();
    }
  } else {
    AnalysisPool pool(files, options.json, threads, batch);
    pool.ReportInOrder(output);
  }
  output.Finish();
  return output.all_good() ? kExitOk : kExitFailure;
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
