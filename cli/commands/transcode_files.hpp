#pragma once
// The files add and sync are given, on their way to the watch: playlists opened into their
// files, each file analysed, and with --transcode the files the watch cannot take as they are
// (MP3 of a rate or layer it does not play, FLAC, Ogg Vorbis, Opus, M4A/AAC, WAV) transcoded on
// several threads into the owner's cache folder. A transcoded song's record keeps the owner's
// file as its source; the card library finds the copy from it.
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "cli/command_registry.hpp"
#include "cli/json_output.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/transcode/transcoder.hpp"

namespace cli {

struct TranscodeOptions {
  bool enabled = false;
  int rate = 128;  // kbit/s
};
// --transcode and --rate KBPS on a command.
void DeclareTranscodeOptions(CommandOptions& options, bool& enabled, std::optional<std::string>& rate);
// False with a usage error for a rate the watch does not play or a build without the libraries.
bool ParseTranscodeOptions(CommandContext& ctx, bool enabled, const std::optional<std::string>& rate, TranscodeOptions& out);

// MP3 names, and with --transcode the other audio files' names too (".flac", ".ogg", ".oga",
// ".opus", ".m4a", ".mp4", ".aac", ".wav"), in any case.
bool IsMp3Name(const std::filesystem::path& path);
bool IsAudioName(const std::filesystem::path& path);

// What became of one file.
struct FileOutcome {
  enum Action { kAdded, kTranscoded, kRefused, kFailed, kKept };
  std::string source;  // the owner's file, absolute
  std::string shown;   // its name in messages: as given, or the name in the synced folder
  Action action = kRefused;
  std::string reason;  // why refused or failed
  bool has_record = false;
  cardlib::SongRecord record{};  // what is (or would be) added
  int rate = 0;                  // kbit/s of a transcoded copy
  uint32_t number = 0;           // the song's place on the watch, from 1, once there
};
const char* ActionName(FileOutcome::Action action);

// Files in their order: each playlist (.m3u, .m3u8, .pls) gives its files; a playlist that
// cannot be read, or an entry whose file is missing, gives a failed outcome in its place.
struct NamedFile {
  std::string path;  // absolute
  std::string shown;  // for messages; the path when empty
  std::optional<FileOutcome> problem;
};
std::vector<NamedFile> ExpandPlaylists(CommandContext& ctx, const std::vector<std::string>& names);

// Runs transcodes on up to `threads` threads; each job writes its copy in the cache under a
// name of its own and renames it into place when whole.
class TranscodePool {
 public:
  explicit TranscodePool(unsigned threads);
  ~TranscodePool();
  TranscodePool(const TranscodePool&) = delete;
  TranscodePool& operator=(const TranscodePool&) = delete;
  std::shared_future<songmanager::TranscodeResult> Submit(const std::filesystem::path& source,
                                                          const std::filesystem::path& copy, int kbps);
  unsigned threads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One file analysed for the watch: ready (its record), refused (its reason and the hint), or
// transcoding (in the pool), to be finished by Settle.
class SongIntake {
 public:
  SongIntake(CommandContext& ctx, const TranscodeOptions& options, bool quiet);
  // Analyses `path` and, with --transcode, finds its copy in the cache or starts making one.
  void Take(const NamedFile& file);
  size_t size() const { return items_.size(); }
  // Whether item k waits for its transcode to end.
  bool Transcoding(size_t k) const;
  // Waits for item k's transcode and analyses the copy; the outcome is then final.
  FileOutcome& Settle(size_t k);
  FileOutcome& outcome(size_t k) { return items_[k].outcome; }

 private:
  struct Item {
    FileOutcome outcome;
    std::filesystem::path copy;
    std::shared_future<songmanager::TranscodeResult> transcoding;
  };
  bool AnalyseCopy(Item& item);

  CommandContext& ctx_;
  TranscodeOptions options_;
  bool quiet_;
  songmanager::SongAnalyser analyser_;
  std::unique_ptr<TranscodePool> pool_;
  std::vector<Item> items_;
};

// "reason" without a closing full stop, to be followed by "; not added".
std::string ReasonText(const FileOutcome& outcome);

// One file's outcome for --json, with the names `list --json` gives a song's fields.
Json OutcomeJson(const FileOutcome& outcome);

}  // namespace cli
