/* zolcard: the Zolaria card library. Flat C functions over the watch's card in a dock.
 *
 * Results are 32-bit integers, non-zero for success unless a function says otherwise; the
 * library shows its own message boxes and dialogs, and the caller learns of a failure through
 * the 0 result (and, on a few paths, the thread's last-error code).
 *
 * Expected order of calls: AllocSongBuffer once; EnumInterfaces (NULL, 0, ...) to search and
 * learn the size, then EnumInterfaces (table, size, ...) to fill; OpenInterface and NotifyEvent
 * with the main window; with a watch in the dock ConnectInterface and ReadSongList, then
 * GetSongList and GetCapacity; changes with AddSongData, DeleteSongDataEx, MoveSongList,
 * SetAnimationData, written by UpdateSongList (record, songs, 1); DisconnectInterface to let the
 * card go; at the end FreeSongBuffer, DisconnectInterface, CloseInterface.
 *
 * A new search frees every device state: interface records of an earlier search must not be
 * used afterwards. Every function is called from the program's window thread, one at a time.
 * What a host sets up before its first call (dialog views, message boxes) is in zolcard_host.h.
 */
#ifndef ZOLCARD_ZOLCARD_H
#define ZOLCARD_ZOLCARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZOLCARD_BUILDING)
#define ZOLCARD_API __attribute__((visibility("default")))
#else
#define ZOLCARD_API
#endif

/* A window of the platform's window messages; 0 names none. */
typedef uint32_t ZolWindowHandle;

/* The status message posted to the main window and the library's dialogs:
 * wParam the event slot (0 dock gone, 1 watch attached, 2 watch removed, 3 connected),
 * lParam the alternate setting. */
#define ZOL_WM_DOCK_STATUS 1124u

/* One dock, as EnumInterfaces fills it into the caller's table. 272 bytes where pointers are
 * 32 bits; elsewhere its natural layout (ZOL_INTERFACE_RECORD_SIZE bytes). */
typedef struct ZolInterfaceRecord {
  char interface_name[128];     /* the dock's current interface name, NUL-terminated */
  char class_description[128];  /* empty */
  uint32_t interface_protocol;
  uint32_t alternate_setting;
  uint32_t reserved;
  void* device_state;           /* the library's; the only field it reads back */
} ZolInterfaceRecord;
#define ZOL_INTERFACE_RECORD_SIZE sizeof(ZolInterfaceRecord)

/* The song buffer is the library's. Its first fields may be read (never written): the record
 * file header image (song count at byte 40), the list-current flag and the per-song on-card
 * flags (0: added, not yet downloaded). */
typedef struct ZolSongBufferHead {
  uint8_t record_file_header[336];
  uint32_t list_current;
  uint32_t on_card[64];
} ZolSongBufferHead;
typedef struct ZolSongBuffer ZolSongBuffer;
#ifdef __cplusplus
#define ZOL_SONG_BUFFER_HEAD(songs) (reinterpret_cast<const ZolSongBufferHead*>(songs))
#else
#define ZOL_SONG_BUFFER_HEAD(songs) ((const ZolSongBufferHead*)(const void*)(songs))
#endif

/* A character pattern for a song: a flag byte (0 none) and the path of a ".chr" file. */
typedef struct ZolCharacterSelection {
  uint8_t chosen;
  char path[267];
} ZolCharacterSelection;

/* One song as the caller analyses an MP3 file (732 bytes). */
typedef struct ZolSongRecord {
  uint8_t tag_block[128];         /* ID3v1: "TAG", title, artist, album, year, comment, genre */
  char source_path[260];          /* NUL-terminated full path of the MP3 file */
  uint32_t file_size;
  uint32_t data_size;
  uint32_t audio_offset;          /* first audio byte */
  uint32_t play_time_ms;
  uint32_t bit_rate;              /* kbit/s */
  uint32_t sample_rate_index;
  uint32_t channel_mode;
  uint32_t file_time;
  uint32_t low_sampling;          /* non-zero for MPEG-2 and MPEG-2.5 */
  uint32_t substitute_header_length;
  uint8_t substitute_header[32];
  ZolCharacterSelection character;
  uint32_t allocation_link;
} ZolSongRecord;

/* Discovery and device. */
ZOLCARD_API int32_t EnumInterfaces(ZolInterfaceRecord* buffer, uint32_t buffer_size, uint32_t* bytes_needed,
                                   uint32_t* number);
ZOLCARD_API int32_t OpenInterface(ZolInterfaceRecord* record);
ZOLCARD_API int32_t CloseInterface(ZolInterfaceRecord* record);
ZOLCARD_API int32_t SetAlternateSetting(ZolInterfaceRecord* record, uint32_t setting);
ZOLCARD_API int32_t GetAlternateSetting(ZolInterfaceRecord* record);
/* Starts the dock's status monitor posting to `window` and returns once it listens to the dock
 * (at most about 2 s), so that ConnectInterface may follow at once; 0 stops the monitor. */
ZOLCARD_API int32_t NotifyEvent(ZolInterfaceRecord* record, ZolWindowHandle window);
ZOLCARD_API int32_t ConnectInterface(ZolInterfaceRecord* record);
ZOLCARD_API int32_t DisconnectInterface(ZolInterfaceRecord* record);
ZOLCARD_API int32_t ExGetWatchStatus(ZolInterfaceRecord* record, uint32_t* watch_status);

/* Song store. */
ZOLCARD_API ZolSongBuffer* AllocSongBuffer(void);
ZOLCARD_API int32_t FreeSongBuffer(ZolSongBuffer* songs);
ZOLCARD_API int32_t InitSongList(ZolSongBuffer* songs);
ZOLCARD_API int32_t ReadSongList(ZolInterfaceRecord* record, ZolSongBuffer* songs);
ZOLCARD_API int32_t GetSongList(ZolSongBuffer* songs, const ZolSongRecord** list, uint32_t capacity, uint32_t* count);
ZOLCARD_API int32_t GetCapacity(ZolSongBuffer* songs, uint32_t* total_kb, uint32_t* free_kb);
ZOLCARD_API int32_t AddSongData(ZolInterfaceRecord* record, ZolSongBuffer* songs, const ZolSongRecord* song);
ZOLCARD_API int32_t DeleteSongData(ZolInterfaceRecord* record, ZolSongBuffer* songs, uint32_t index);
ZOLCARD_API int32_t DeleteSongDataEx(ZolInterfaceRecord* record, ZolSongBuffer* songs, uint32_t count,
                                     const uint32_t* indexes);
ZOLCARD_API int32_t MoveSongList(ZolSongBuffer* songs, uint32_t target, uint32_t source);
ZOLCARD_API int32_t SetAnimationData(ZolSongBuffer* songs, uint32_t index, const ZolCharacterSelection* character);
ZOLCARD_API int32_t UpdateSongList(ZolInterfaceRecord* record, ZolSongBuffer* songs, uint32_t download);
ZOLCARD_API int32_t IsCurrentSongList(ZolSongBuffer* songs);
ZOLCARD_API int32_t FormatWatch(ZolInterfaceRecord* record, ZolSongBuffer* songs);

/* Raw card access: one step each, without polling. */
ZOLCARD_API int32_t ExSetWriteCondition(ZolInterfaceRecord* record, uint32_t address, uint32_t length);
ZOLCARD_API int32_t ExSetReadCondition(ZolInterfaceRecord* record, uint32_t address, uint32_t length);
ZOLCARD_API int32_t ExWriteSingleBlock(ZolInterfaceRecord* record, const void* buffer, uint32_t length,
                                       uint32_t* written);
ZOLCARD_API int32_t ExReadSingleBlock(ZolInterfaceRecord* record, void* buffer, uint32_t length, uint32_t* read);
ZOLCARD_API int32_t ExAbortTransfer(ZolInterfaceRecord* record);

/* Kept for callers of older versions: CollectInterface and WriteSongList return 1, the others 0;
 * none of them does anything. */
ZOLCARD_API int32_t CollectInterface(void);
ZOLCARD_API int32_t WriteSongList(void);
ZOLCARD_API int32_t EraseData(void);
ZOLCARD_API int32_t GetWatchId(void);
ZOLCARD_API int32_t SetWatchId(void);
ZOLCARD_API int32_t GetCommConfig(void);
ZOLCARD_API int32_t SetCommConfig(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOLCARD_ZOLCARD_H */
