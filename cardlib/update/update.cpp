#include "cardlib/update/update.hpp"

#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/store/directory_write.hpp"

namespace cardlib {

bool UpdateSongList(CardSession& session, DeviceState& state, SongBuffer& b, bool download,
                    std::atomic<uint32_t>& download_done) {
  if (b.list_current == 1) return true;
  if (!session.card.IsConnected() && !session.card.Connect()) return false;
  if (download) {
    if (AnyPendingSong(b)) {
      const uint32_t run = RunDownload(state, b, download_done);
      if (run != kDownloadComplete && run != kDownloadCancelled) {
        if (!session.card.IsConnected()) {
          ResetSongBuffer(b);
          session.card.Disconnect();
        }
        return false;
      }
    }
  } else {
    DropPendingSongs(b);
  }
  if (!WriteDirectory(session, b)) return false;
  b.list_current = AnyPendingSong(b) ? 0 : 1;
  return true;
}

}  // namespace cardlib
