#pragma once
// The card library as the song commands use it, through its exports only: the dock the command
// line names, the library's message boxes on the terminal with their questions answered by
// --yes, --no or the user, its dialogs drawn on the terminal, and the calls every song command
// starts with (search, open, status monitor, connect, read the song list).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_registry.hpp"
#include "zolcard/zolcard.h"

namespace cli {

// What the library's message boxes said during a command.
struct LibraryMessages {
  int errors = 0;    // error boxes
  int warnings = 0;  // warning boxes
  int refused = 0;   // questions answered No
  int kept = 0;      // the identity check's question answered: keep the card's songs
  int initialised = 0;  // the identity check's question answered Yes: initialise the card (no songs)
  int erased = 0;       // the question about a card with songs answered: initialise it all the same
  int directory_failed = 0;  // error boxes of a directory write (134, 135)
  std::string last_warning;
  bool record_file_unsaved = false;  // the card was written, its record file not
  bool data_differ = false;          // message 110 was shown
};

class WatchSession {
 public:
  explicit WatchSession(CommandContext& ctx);
  ~WatchSession();
  WatchSession(const WatchSession&) = delete;
  WatchSession& operator=(const WatchSession&) = delete;

  // Finds and opens the dock, starts its status monitor and connects the card; false (with the
  // reason on the error stream) when any of it fails.
  bool OpenDock();
  // OpenDock, then the song list: the identity check (which may ask) and the load.
  bool Open();

  ZolInterfaceRecord* record() { return &record_; }
  ZolSongBuffer* songs() { return songs_; }
  std::vector<const ZolSongRecord*> Songs();
  uint32_t SongCount();
  bool Capacity(uint32_t& total_kb, uint32_t& free_kb);
  std::string RecordFilePath();

  // The songs the list holds that the card lacks (their indexes and file names), noted before an
  // update; after an update that failed, which of them reached the watch and which did not, on
  // the error stream.
  struct PendingSong {
    uint32_t index = 0;
    std::string name;
  };
  std::vector<PendingSong> PendingSongs();
  void ReportFailedUpdate(const std::vector<PendingSong>& pending);

  const LibraryMessages& messages() const;
  CommandContext& context() { return ctx_; }

  struct Dock;

 private:
  CommandContext& ctx_;
  std::unique_ptr<Dock> dock_;
  ZolSongBuffer* songs_ = nullptr;
  ZolInterfaceRecord record_{};
  bool opened_ = false;
  bool notified_ = false;
};

// While the card is being written (an update, a deletion, a format): Ctrl+C does not end the
// program half way through a directory write. During a download the dialog's own Ctrl+C is its
// Cancel button; after it, and elsewhere in the write, the key only says that the write goes on.
class CardWriteScope {
 public:
  explicit CardWriteScope(CommandContext& ctx);
  ~CardWriteScope();
  CardWriteScope(const CardWriteScope&) = delete;
  CardWriteScope& operator=(const CardWriteScope&) = delete;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// A song's texts from its ID3 version 1 tag block (Latin-1, up to the first NUL).
std::string SongTitle(const ZolSongRecord& song);
std::string SongArtist(const ZolSongRecord& song);
std::string SongAlbum(const ZolSongRecord& song);
// "m:ss".
std::string PlayTimeText(uint32_t ms);
// A song number as the list shows it (from 1); false with a usage error when it is not one.
bool ParseSongNumber(CommandContext& ctx, const std::string& word, uint32_t count, uint32_t& index);
// A character argument: a pattern name ("heart") found in the character folders, a ".chr" file,
// or "none"; false with the reason when it names no pattern file.
bool ParseCharacter(CommandContext& ctx, const std::string& word, ZolCharacterSelection& selection);

}  // namespace cli
