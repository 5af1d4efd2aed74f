#include "cardlib/dialogs/string_table.hpp"

namespace cardlib {

const char* LibraryString(uint32_t id) {
  switch (id) {
    case IDS_VERIFY_ID_INITIALIZE: return "Cannot verify the ID of the MMC. Initialize the MMC?";
    case IDS_FORMAT_FAILED: return "MMC formatting failed. Check the connection with the watch.";
    case IDS_FORMAT_CONFIRM: return "The MMC will now be formatted. OK to continue?";
    case IDS_DATA_DIFFERENT: return "The PC data and MMC data are different. The MMC data cannot be displayed.";
    case IDS_COMMUNICATION_FAILED: return "Communication with the watch failed. Check the connection with the watch.";
    case IDS_READ_FAILED: return "Data reading from the MMC failed.";
    case IDS_WRITE_FAILED: return "Data writing to the MMC failed.";
    case IDS_TOO_MANY_SONGS: return "There are too many songs. No more songs can be stored.";
    case IDS_INSUFFICIENT_MEMORY:
      return "Insufficient memory. Either delete a song already in memory to\r\nmake room for new songs or select a "
             "smaller song for downloading.";
    case IDS_FRAGMENTED:
      return "Memory fragmentation is making it difficult to reserve sufficient space.\r\nDelete a song to make more room";
    case IDS_ANIMATION_WRITE_FAILED:
      return "Writing of the animation pattern failed. \r\nDisconnect the watch and check its memory contents.";
    case IDS_INDEX_WRITE_FAILED:
      return "Writing of the song index failed. \r\nDisconnect the watch and check its memory contents.";
    case IDS_NOT_DOWNLOADABLE: return "The file you selected does not contain downloadable song data.";
    case IDS_CONFIRMATION_CAPTION: return "VELTA Corvana Confirmation Messages";
    case IDS_ERROR_CAPTION: return "VELTA Corvana Error Messages";
    default: return "";
  }
}

}  // namespace cardlib
