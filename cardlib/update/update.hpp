#pragma once
// The update: makes the card match the song buffer. With the download flag the pending songs'
// data are written under the download dialog first; without it they are given up. Then the
// directory is written.
#include <atomic>
#include <cstdint>
#include <vector>

#include "cardlib/access/device_state.hpp"
#include "cardlib/store/card_session.hpp"
#include "cardlib/store/song_buffer.hpp"

namespace cardlib {

// What an update that reads back its writes found.
struct UpdateReadBack {
  // Songs whose blocks read back other than they were sent, by their index in the table the
  // update leaves; they stay pending there, out of the directory. None once the buffer was reset.
  std::vector<uint32_t> songs_differ;
  uint32_t areas_differ = 0;  // directory areas, as WriteDirectory marks them
};

// Nothing to do when the list is current. Connects when needed. A failed download (not a
// cancel) ends the update with false, and when it took the connection with it (the connected
// flag cleared, or the dock showing no watch) the buffer is reset and the card disconnected, so
// that the list is read again; while the card stays connected, the songs written before the
// failure are put in the directory as after a cancel. After a directory write the
// list is current only when nothing is left pending.
// With `read_back`, every song's block and every directory area is read back right after it is
// written and what differs is noted there: such a song stays pending, such an area fails the
// directory write.
bool UpdateSongList(CardSession& session, DeviceState& state, SongBuffer& b, bool download,
                    std::atomic<uint32_t>& download_done, UpdateReadBack* read_back = nullptr);

}  // namespace cardlib
