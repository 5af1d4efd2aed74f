/* A C program built against the public headers and linked with libzolcard: the headers are C,
 * and the constant exports answer as documented. */
#include <stdio.h>

#include "zolcard/zolcard.h"
#include "zolcard/zolcard_extra.h"
#include "zolcard/zolcard_host.h"

int main(void) {
  ZolSongBuffer* songs = AllocSongBuffer();
  uint32_t total = 0, free_kb = 0;
  int ok = songs != NULL && GetCapacity(songs, &total, &free_kb) == 1 && total == 32768 && free_kb == 0 &&
           ZOL_SONG_BUFFER_HEAD(songs)->list_current == 1 && CollectInterface() == 1 && WriteSongList() == 1 &&
           EraseData() == 0 && GetWatchId() == 0 && SetWatchId() == 0 && GetCommConfig() == 0 &&
           SetCommConfig() == 0 && FreeSongBuffer(songs) == 1 && sizeof(ZolSongRecord) == 732 &&
           sizeof(ZolCharacterSelection) == 268;
  /* The read-back request holds for the one update after it, also one with nothing to write. */
  ZolSongBuffer* current = AllocSongBuffer();
  uint32_t count = 9, areas = 9;
  ok = ok && current != NULL && ZolGetVerifyResult(NULL, 0, NULL, NULL) == 0 && ZolVerifyNextUpdate(1) == 1 &&
       UpdateSongList(NULL, current, 1) == 1 && ZolGetVerifyResult(NULL, 0, &count, &areas) == 1 && count == 0 &&
       areas == 0 && UpdateSongList(NULL, current, 1) == 1 && ZolGetVerifyResult(NULL, 0, &count, &areas) == 0 &&
       FreeSongBuffer(current) == 1;
  if (!ok) fprintf(stderr, "libzolcard answered otherwise than its header says\n");
  return ok ? 0 : 1;
}
