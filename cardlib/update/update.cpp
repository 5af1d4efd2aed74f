#include "cardlib/update/update.hpp"

#include <array>

#include "cardlib/access/card_access.hpp"
#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/records/card_identity.hpp"
#include "cardlib/store/directory_write.hpp"

namespace cardlib {
namespace {

// Whether the card connection outlived a failed download. The status monitor clears the connected
// flag when the watch leaves, but it may not have run yet when the download thread has already
// failed on the missing watch; the dock itself is asked then, so that a buffer describing a card
// that has gone is never kept for whichever card comes next.
bool StillConnected(CardSession& session, DeviceState& state) {
  if (!session.card.IsConnected()) return false;
  std::array<uint8_t, dock::WatchStatus::kSize> status{};
  return GetWatchStatus(state, status) && (status[0] & dock::WATCH_PRESENT) != 0;
}

}  // namespace

bool UpdateSongList(CardSession& session, DeviceState& state, SongBuffer& b, bool download,
                    std::atomic<uint32_t>& download_done, UpdateReadBack* read_back) {
  if (b.list_current == 1) return true;
  if (!session.card.IsConnected() && !session.card.Connect()) return false;
  // Before any song goes to the card: its blocks came from a map another program may have outdated.
  if (ListOutdated(session, b)) {
    ReadOutdatedListAgain(session, b);
    return false;
  }
  if (download) {
    if (AnyPendingSong(b)) {
      const std::array<uint32_t, kMaxSongs> on_card_before = b.on_card;
      const uint32_t run = RunDownload(state, b, download_done, read_back ? &read_back->songs_differ : nullptr);
      if (run != kDownloadComplete && run != kDownloadCancelled) {
        if (!StillConnected(session, state)) {
          ResetSongBuffer(b);
          session.card.Disconnect();
          if (read_back) read_back->songs_differ.clear();  // the songs are gone with the table
          return false;
        }
        // The songs written before the failure go into the directory, as after a cancel, so that
        // they are on the watch and need not be written again; the update still failed.
        if (b.on_card != on_card_before) WriteDirectory(session, b, read_back ? &read_back->areas_differ : nullptr);
        return false;
      }
    }
  } else {
    DropPendingSongs(b);
  }
  if (!WriteDirectory(session, b, read_back ? &read_back->areas_differ : nullptr)) {
    ReadOutdatedListAgain(session, b);
    return false;
  }
  b.list_current = AnyPendingSong(b) ? 0 : 1;
  return true;
}

}  // namespace cardlib
