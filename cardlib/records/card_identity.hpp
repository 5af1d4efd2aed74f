#pragma once
// Whether the card record file describes the card in the dock: the card's CID must be the one
// the file holds and the generation ID in the card's header block the one the file was saved
// with. When either differs, or the card was never initialised, the user may initialise the card.
#include <cstdint>
#include <functional>
#include <string>

#include "cardlib/store/card_session.hpp"
#include "cardlib/store/song_buffer.hpp"

namespace cardlib {

struct IdentityCheck {
  bool passed = false;
  uint32_t message = 0;  // 100, 110 or 120 when not passed
  bool ask = true;       // the user may initialise the card (messages 100 and 110)
  std::string file_problem;  // a record file that is there but cannot be taken, naming it
  uint32_t card_songs = 0;   // the songs an initialised card's own header block counts
};

// Measures the card and loads the record file's header into the buffer's header image. The
// buffer is reset first: until a load, its table and block map would describe no card at all.
// When the record file is missing or of another card, the card's kept file (kept_record_files)
// takes its place if it describes the card, and the check passes.
IdentityCheck CheckCardIdentity(CardSession& session, SongBuffer& b);

// What keeps the songs of a card the record file does not describe: a record file rebuilt from
// the card's own directory, the buffer's header image naming it. False with `problem` when not.
using KeepCardSongs = std::function<bool(CardSession& session, SongBuffer& b, std::string& problem)>;

// The check with the user: a question for 100 and 110 (Yes initialises), an error box for 120.
// With `keep_songs`, the question about a card whose directory holds songs offers to keep them
// (the default answer) beside initialising. True when the song list may be loaded.
bool CheckCardIdentityWithDialogue(CardSession& session, SongBuffer& b, const KeepCardSongs& keep_songs = {});

// New generation ID, a header block without songs on the card, and a record file to match.
// True when the card was written; the file's save does not change it.
bool InitialiseCard(CardSession& session, SongBuffer& b);

// Asks (102), connects when needed and initialises the card (101 when that fails); the buffer
// is left not loaded until the song list is read again.
bool FormatWatch(CardSession& session, SongBuffer& b);

// Fills the reset buffer from the record file: the songs and their blocks at the stored starts.
// A file cut short gives the songs it holds whole; the first song whose block overlaps another or
// leaves the song data area ends the load (false) with the songs before it entered. A file whose
// CID or generation ID is not the one the identity check left in the header image is refused.
bool LoadRecordFile(CardSession& session, SongBuffer& b);
// The same, with what was wrong with the file (naming it) when it was not taken whole.
bool LoadRecordFile(CardSession& session, SongBuffer& b, std::string& file_problem);

// Connects when needed (the connection dialog), then the identity check with the user, a reset
// and the load, while no other program saves the record file.
bool ReadSongList(CardSession& session, SongBuffer& b, const KeepCardSongs& keep_songs = {});
// After a write refused because another program changed the card: the list read again.
void ReadOutdatedListAgain(CardSession& session, SongBuffer& b);

}  // namespace cardlib
