#pragma once
// The directory write: the card's animation area, song index and header block from the songs
// whose data are on the card, with a new generation ID, and then the record file to match.
// Deleting songs that are on the card runs it at once.
#include <cstdint>
#include <span>

#include "cardlib/store/card_session.hpp"
#include "cardlib/store/song_buffer.hpp"

namespace cardlib {

// The directory areas a read-back found other than written, as bits.
inline constexpr uint32_t kAnimationAreaDiffers = 1;
inline constexpr uint32_t kSongIndexDiffers = 2;
inline constexpr uint32_t kHeaderBlockDiffers = 4;

// Connects when needed; writes the animation image (0x2200), the index image (0x200) and the
// header block (0), stopping with error 134 or 135 at the first that fails; unless the entries
// the card's header counts all stay as they are, a header block that counts only those that stay,
// with the new generation ID, goes first, so that no interruption leaves a directory that the
// record file passes or a count over entries half written; then saves the record
// file, whose save is the result. Pending songs are left out and kept in the buffer. Refused
// while the buffer is not loaded, since it then says nothing about the card.
// With `areas_differ`, each area is read back as soon as it is written, before the next: one that
// cannot be read or reads back other than written (its bit set there) counts as a failed write.
bool WriteDirectory(CardSession& session, SongBuffer& b, uint32_t* areas_differ = nullptr);

// How long a directory write or a check waits for another program's check or save of the same
// record file.
inline constexpr uint32_t kRecordFileLockWaitMs = 10000;

// Whether another program changed the card since this buffer's list was read (the header's
// generation ID or song count is not the one loaded or last written). If so, nothing may be
// written from the list: the user is told (a warning), the buffer is marked outdated for the
// caller to read the list again (ReadOutdatedListAgain), and true comes back. False when the card
// is as loaded, or when its directory is not known.
bool ListOutdated(CardSession& session, SongBuffer& b);

// Notes the buffer's songs (all on the card, just loaded or written) as the card's directory.
void RememberCardDirectory(SongBuffer& b);

// Removes the songs at `indexes` (ascending), the last first. Refused without any change when one
// of them is not in the table. Only when one of them was on the card is the directory written;
// when that write fails the buffer is reset and the card disconnected.
bool DeleteSongs(CardSession& session, SongBuffer& b, std::span<const uint32_t> indexes);
bool DeleteSong(CardSession& session, SongBuffer& b, uint32_t index);

// The record file a freshly initialised card goes with: the header image alone.
bool SaveRecordFileHeader(CardSession& session, const SongBuffer& b);
// The header image and then the records and entries of the songs on the card, as one new file.
bool SaveRecordFile(CardSession& session, const SongBuffer& b);

// Brings the animation entries of the songs on the card up to date with their characters:
// a song without one gets no frames; a pattern file that cannot be read clears the character.
void LoadAnimationEntries(CardSession& session, SongBuffer& b);

}  // namespace cardlib
