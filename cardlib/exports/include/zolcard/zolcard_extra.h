/* zolcard extras: functions of ours beyond the card library's own interface in zolcard.h, for the
 * zolaria command line's adopt command. */
#ifndef ZOLCARD_ZOLCARD_EXTRA_H
#define ZOLCARD_ZOLCARD_EXTRA_H

#include "zolcard/zolcard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of ZolAdoptCard. */
#define ZOL_ADOPT_REFUSED 0        /* an error box said why; nothing was changed */
#define ZOL_ADOPTED 1              /* a new record file from the card's directory; the song list loaded */
#define ZOL_ADOPT_ALREADY_KNOWN 2  /* the record file already describes the card; nothing changed */

/* Where the identity check would ask to initialise the card (no record file, one of another
 * card, or generation IDs that differ), rebuilds the record file from the card's own directory
 * instead, keeping every song; the card is only read. A directory that does not hold together
 * (counts that differ, songs outside the card or overlapping) is refused. */
ZOLCARD_API int32_t ZolAdoptCard(ZolInterfaceRecord* record, ZolSongBuffer* songs);

#ifdef __cplusplus
}
#endif

#endif /* ZOLCARD_ZOLCARD_EXTRA_H */
