/* zolcard extras: functions of ours beyond the card library's own interface in zolcard.h, for the
 * zolaria command line: its adopt command and its updates that read back what they write. A
 * program that never calls them gets the library of zolcard.h unchanged. */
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
ZOLCARD_API int32_t ZOLCARD_CALL ZolAdoptCard(ZolInterfaceRecord* record, ZolSongBuffer* songs);

/* Makes the next UpdateSongList (and only that call, whichever song buffer it is given) read back
 * what it writes and compare it with exactly the bytes sent: each song's block right after its
 * data were written (substitute header, file bytes and filler), each directory area right after it
 * was written. A song that reads back otherwise stays pending: it is left out of the directory
 * written, keeps its block (so the next update writes it there again) and the update goes on with
 * the next song. A song that cannot be read back fails the download as a failed write does
 * (error 130). A directory area that reads back otherwise, or cannot be read back, fails the
 * directory write as a failed write does (error 134 or 135; the record file is not saved, and
 * the areas after it are not written). on = 0 takes the request back. Returns 1. */
ZOLCARD_API int32_t ZOLCARD_CALL ZolVerifyNextUpdate(uint32_t on);

/* Directory areas in ZolGetVerifyResult's areas. */
#define ZOL_VERIFY_ANIMATION_AREA 1u
#define ZOL_VERIFY_SONG_INDEX 2u
#define ZOL_VERIFY_HEADER_BLOCK 4u

/* What the last UpdateSongList read back: 0 when it did not run under ZolVerifyNextUpdate
 * (nothing is filled in), else 1 with count = the number of songs whose bytes differed, the
 * first `capacity` of their indexes (ascending, in the song list as the update left it, where
 * they are pending; none when the update had to reset the song list) and areas = the
 * ZOL_VERIFY_* bits of the directory areas that differed. Any pointer may be NULL. */
ZOLCARD_API int32_t ZOLCARD_CALL ZolGetVerifyResult(uint32_t* indexes, uint32_t capacity, uint32_t* count, uint32_t* areas);

#ifdef __cplusplus
}
#endif

#endif /* ZOLCARD_ZOLCARD_EXTRA_H */
