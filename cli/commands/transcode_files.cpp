#include "cli/commands/transcode_files.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/text.hpp"
#include "platform/song_cache.hpp"
#include "songmanager/analysis/tag_block.hpp"
#include "songmanager/folders/playlist.hpp"

namespace cli {
namespace fs = std::filesystem;

void DeclareTranscodeOptions(CommandOptions& options, bool& enabled, std::optional<std::string>& rate) {
  options.Flag("--transcode", enabled,
               "files the watch cannot take as they are (MP3 above 128 kbit/s or not Layer III, FLAC, Ogg Vorbis, "
               "Opus, M4A/AAC, WAV) are made into 128 kbit/s MP3 copies (or --rate), kept in the cache folder");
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

namespace {

std::string Extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string Absolute(const std::string& name) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(name, ec);
  return ec ? name : absolute.lexically_normal().string();
}

}  // namespace

bool IsMp3Name(const fs::path& path) { return Extension(path) == ".mp3"; }

bool IsAudioName(const fs::path& path) {
  static const char* const kKinds[] = {".mp3", ".flac", ".ogg", ".oga", ".opus", ".m4a", ".mp4", ".aac", ".wav"};
  const std::string ext = Extension(path);
  return std::any_of(std::begin(kKinds), std::end(kKinds), [&](const char* k) { return ext == k; });
}

const char* ActionName(FileOutcome::Action action) {
  switch (action) {
    case FileOutcome::kAdded: return "added";
    case FileOutcome::kTranscoded: return "transcoded";
    case FileOutcome::kRefused: return "refused";
    case FileOutcome::kFailed: return "failed";
    case FileOutcome::kKept: return "kept";
  }
  return "";
}

std::vector<NamedFile> ExpandPlaylists(CommandContext& ctx, const std::vector<std::string>& names) {
  std::vector<NamedFile> files;
  for (const auto& name : names) {
    if (!songmanager::IsPlaylistName(name)) {
      files.push_back({Absolute(name), {}, std::nullopt});
      continue;
    }
    const songmanager::Playlist list = songmanager::ReadPlaylist(name);
    if (!list.error.empty()) {
      FileOutcome problem;
      problem.source = Absolute(name);
      problem.action = FileOutcome::kFailed;
      problem.reason = "the playlist cannot be read: " + list.error;
      ctx.Warn(PathForTerminal(list.error));
      files.push_back({problem.source, {}, problem});
      continue;
    }
    // The playlist's files in its order, with its missing entries where they stood.
    for (const auto& entry : list.entries) {
      if (entry.present) {
        files.push_back({entry.path.string(), {}, std::nullopt});
        continue;
      }
      FileOutcome problem;
      problem.source = entry.path.string();
      problem.action = FileOutcome::kFailed;
      problem.reason = "listed in " + Absolute(name) + " but missing";
      ctx.Warn(PathForTerminal(entry.written) + ": listed in " + PathForTerminal(name) + " but missing");
      files.push_back({problem.source, {}, problem});
    }
    if (list.entries.empty()) ctx.Warn(PathForTerminal(name) + ": the playlist lists no files");
  }
  return files;
}

struct TranscodePool::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::vector<std::thread> workers;
};

TranscodePool::TranscodePool(unsigned threads) : state_(std::make_unique<State>()) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i)
    state_->workers.emplace_back([s = state_.get()] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> hold(s->lock);
          s->wake.wait(hold, [s] { return s->stopping || !s->jobs.empty(); });
          if (s->jobs.empty()) return;
          job = std::move(s->jobs.front());
          s->jobs.pop_front();
        }
        job();
      }
    });
}

TranscodePool::~TranscodePool() {
  {
    const std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& w : state_->workers) w.join();
}

unsigned TranscodePool::threads() const { return static_cast<unsigned>(state_->workers.size()); }

std::shared_future<songmanager::TranscodeResult> TranscodePool::Submit(const fs::path& source, const fs::path& copy,
                                                                       int kbps) {
  auto task = std::make_shared<std::packaged_task<songmanager::TranscodeResult()>>([source, copy, kbps] {
    songmanager::TranscodeResult r;
    const fs::path made = songmanager::MakeCachedCopy(source, kbps, r.error);
    r.ok = !made.empty() && made == copy;
    if (!made.empty() && made != copy) r.error = source.string() + ": the source changed while it was transcoded";
    r.rate = kbps;
    return r;
  });
  std::shared_future<songmanager::TranscodeResult> done = task->get_future().share();
  {
    const std::lock_guard<std::mutex> hold(state_->lock);
    state_->jobs.push_back([task] { (*task)(); });
  }
  state_->wake.notify_one();
  return done;
}

SongIntake::SongIntake(CommandContext& ctx, const TranscodeOptions& options, bool quiet)
    : ctx_(ctx), options_(options), quiet_(quiet) {}

bool SongIntake::Transcoding(size_t k) const { return items_[k].transcoding.valid(); }

void SongIntake::Take(const NamedFile& file) {
  Item item;
  item.outcome.source = file.path;
  item.outcome.shown = file.shown.empty() ? file.path : file.shown;
  if (file.problem) {
    item.outcome = *file.problem;
    item.outcome.shown = item.outcome.source;
    items_.push_back(std::move(item));
    return;
  }
  const std::string& path = file.path;
  FileOutcome& o = item.outcome;
  const bool analysed = analyser_.AnalyseSongFile(path) == 1;
  if (analysed && analyser_.downloadable()) {
    o.action = FileOutcome::kAdded;
    o.record = analyser_.pending_record();
    o.has_record = true;
  } else if (!analyser_.transcodable()) {
    o.action = FileOutcome::kRefused;
    o.reason = analyser_.NotDownloadableReason();
  } else if (!options_.enabled) {
    o.action = FileOutcome::kRefused;
    o.reason = analyser_.NotDownloadableReason() + ": --transcode makes a 128 kbit/s copy";
  } else {
    o.action = FileOutcome::kTranscoded;
    o.rate = options_.rate;
    item.copy = platform::TranscodedCopyPath(path, static_cast<uint32_t>(options_.rate));
    std::error_code ec;
    if (item.copy.empty()) {
      o.action = FileOutcome::kFailed;
      o.reason = "cannot be looked at";
    } else if (!fs::is_regular_file(item.copy, ec) || !AnalyseCopy(item)) {
      if (!pool_) pool_ = std::make_unique<TranscodePool>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
      item.transcoding = pool_->Submit(path, item.copy, options_.rate);
    } else if (!quiet_) {
      ctx_.out << PathForTerminal(path) << ": its " << options_.rate << " kbit/s copy is in the cache\n";
    }
  }
  items_.push_back(std::move(item));
}

bool SongIntake::AnalyseCopy(Item& item) {
  FileOutcome& o = item.outcome;
  if (analyser_.AnalyseSongFile(item.copy.string()) != 1 || !analyser_.downloadable()) return false;
  o.record = analyser_.pending_record();
  // The owner's own file is the song's source; the library finds the copy from it.
  std::fill(std::begin(o.record.source_path), std::end(o.record.source_path), '\0');
  std::copy_n(o.source.begin(), std::min(o.source.size(), cardlib::kPathSize - 1), o.record.source_path);
  o.has_record = o.source.size() < cardlib::kPathSize;
  if (!o.has_record) {
    o.action = FileOutcome::kFailed;
    o.reason = songmanager::RefusalMessage(songmanager::Refusal::kPathTooLong);
  }
  return true;
}

FileOutcome& SongIntake::Settle(size_t k) {
  Item& item = items_[k];
  if (!item.transcoding.valid()) return item.outcome;
  const songmanager::TranscodeResult r = item.transcoding.get();
  item.transcoding = {};
  FileOutcome& o = item.outcome;
  if (!r.ok) {
    o.action = FileOutcome::kFailed;
    o.reason = r.error;
    ctx_.Warn(PathForTerminal(r.error));
    return o;
  }
  if (!AnalyseCopy(item)) {
    o.action = FileOutcome::kFailed;
    o.reason = "transcoded at " + std::to_string(options_.rate) + " kbit/s, still not downloadable song data";
    return o;
  }
  if (!quiet_)
    ctx_.out << PathForTerminal(o.source) << ": transcoded at " << options_.rate << " kbit/s ("
             << static_cast<int>(o.record.play_time_ms / 1000) << " s of audio)\n";
  return o;
}

std::string ReasonText(const FileOutcome& o) {
  std::string text = PathForTerminal(o.reason);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return PathForTerminal(o.source) + ": " + text;
}

Json OutcomeJson(const FileOutcome& o) {
  Json j;
  j["source"] = FileNameUtf8(o.source);
  j["action"] = ActionName(o.action);
  if (!o.reason.empty()) j["reason"] = FileNameUtf8(o.reason);
  if (o.has_record) {
    const cardlib::SongRecord& r = o.record;
    if (o.number != 0) j["number"] = o.number;
    j["length"] = cardlib::SongLength(r);
    j["title"] = Utf8FromLatin1(songmanager::TagText(r, cardlib::kTagTitle, cardlib::kTagTextSize));
    j["artist"] = Utf8FromLatin1(songmanager::TagText(r, cardlib::kTagArtist, cardlib::kTagTextSize));
    j["album"] = Utf8FromLatin1(songmanager::TagText(r, cardlib::kTagAlbum, cardlib::kTagTextSize));
    j["play_time_ms"] = r.play_time_ms;
    j["bit_rate"] = r.bit_rate;
  }
  if (o.rate != 0) j["rate"] = o.rate;
  return j;
}

}  // namespace cli
