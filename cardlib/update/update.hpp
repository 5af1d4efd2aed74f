#pragma once
// The update: makes the card match the song buffer. With the download flag the pending songs'
// data are written under the download dialog first; without it they are given up. Then the
// directory is written.
#include <atomic>
#include <cstdint>

#include "cardlib/access/device_state.hpp"
#include "cardlib/store/card_session.hpp"
#include "cardlib/store/song_buffer.hpp"

namespace cardlib {

// Nothing to do when the list is current. Connects when needed. A failed download (not a
// cancel) ends the update with false, and when it took the connection with it (the connected
// flag cleared, or the dock showing no watch) the buffer is reset and the card disconnected, so
// that the list is read again. After a directory write the
// list is current only when nothing is left pending.
bool UpdateSongList(CardSession& session, DeviceState& state, SongBuffer& b, bool download,
                    std::atomic<uint32_t>& download_done);

}  // namespace cardlib
