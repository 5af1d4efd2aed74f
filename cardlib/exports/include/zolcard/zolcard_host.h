/* zolcard host set-up: what the program hosting the card library chooses before its first call.
 * These are ours, beside the card library's own interface in zolcard.h. */
#ifndef ZOLCARD_ZOLCARD_HOST_H
#define ZOLCARD_ZOLCARD_HOST_H

#include "zolcard/zolcard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which views draw the library's connection and download dialogs. */
#define ZOL_VIEWS_NONE 0u      /* nothing is drawn; the dialogs still run */
#define ZOL_VIEWS_TERMINAL 1u  /* a line on standard error: spinner, progress bar, Ctrl+C cancels */
#define ZOL_VIEWS_QT 2u        /* Qt windows, for a host that runs the window messages over Qt
                                  (platform::qt::QtMessageLoop) */
#define ZOL_VIEWS_WIN32 3u     /* Win32 dialogs of the library's own, for a host that runs the
                                  window messages over Win32 (platform::win32::Win32MessageLoop);
                                  Windows builds only */
/* 1 when the views were taken, 0 when this build has none of that kind; the views in use then
 * stay. Qt views come from libzolcard_qtviews beside the library, loaded only now: 0 also when
 * it cannot be loaded (the last-error code ERROR_MOD_NOT_FOUND, the reason on standard error) or
 * when the process has no QApplication yet (ERROR_NOT_READY). */
ZOLCARD_API int32_t ZOLCARD_CALL ZolSelectDialogViews(uint32_t views);

/* The library's message boxes. icon: 0 none, 1 information, 2 warning, 3 error, 4 question;
 * buttons: 0 OK, 1 OK/Cancel, 2 Yes/No, 3 Yes/Other/No; the handler answers 1 OK, 2 Cancel,
 * 6 Yes, 7 No, 20 the third answer of buttons 3. Buttons 3 is the identity check's question about
 * a card whose directory holds songs: Yes keeps them (the record file is rebuilt from the card,
 * as ZolAdoptCard does), ZOL_ANSWER_OTHER initialises the card, No leaves everything as it is; a
 * handler that knows only Yes and No thus never erases the songs.
 * NULL puts the default back (the text on standard error, questions answered No). */
#define ZOL_ANSWER_OK 1
#define ZOL_ANSWER_CANCEL 2
#define ZOL_ANSWER_YES 6
#define ZOL_ANSWER_NO 7
#define ZOL_ANSWER_OTHER 20
#define ZOL_BUTTONS_YES_OTHER_NO 3u
typedef int32_t (*ZolMessageBoxHandler)(void* context, const char* text, const char* caption, uint32_t icon,
                                        uint32_t buttons);
ZOLCARD_API int32_t ZOLCARD_CALL ZolSetMessageBoxHandler(ZolMessageBoxHandler handler, void* context);
/* Called from inside the handler: which message it is shown for, so a host need not match texts.
 * The string table's numbers (100 to 136: 110 "The PC data and MMC data are different.", 134 and
 * 135 a directory area not written; a text that extends one, such as 136 with the file's problem
 * or the three-answer question of 100 or 110, keeps its number), the library's own messages
 * below, or 0 for a message without a number and outside a handler. */
#define ZOL_MSG_RECORD_FILE_NOT_SAVED 1001u /* the card was written, the PC data file could not be saved */
#define ZOL_MSG_RECORD_FILE_IN_USE 1002u    /* another program holds the PC data file; nothing was written */
#define ZOL_MSG_LIST_OUTDATED 1003u         /* another program changed the card since its list was read */
#define ZOL_MSG_SONGS_NOT_KEPT 1004u        /* the songs of a card could not be kept; nothing was changed */
ZOLCARD_API uint32_t ZOLCARD_CALL ZolGetMessageNumber(void);

/* The two device state fields the application touches: it sets the link flag around its own
 * calls (the status monitor then spares its main window), and reads dock-present after a failed
 * call to tell a lost dock from a lost watch. */
ZOLCARD_API int32_t ZOLCARD_CALL ZolSetLinkFlag(ZolInterfaceRecord* record, uint32_t value);
ZOLCARD_API int32_t ZOLCARD_CALL ZolGetDockPresent(ZolInterfaceRecord* record);
/* The card record file's full path from the last identity check (or the one it will use),
 * NUL-terminated into `path`; the length it needs, with the NUL. */
ZOLCARD_API uint32_t ZOLCARD_CALL ZolGetRecordFilePath(char* path, uint32_t size);

/* The download dialog for the host's own work before a song is sent (a copy the watch can play,
 * made of a file it cannot): `text` as the dialog's line, the bar following the work, Cancel
 * ending it. `work` runs on a thread of the library's and reports with `progress`, which answers
 * 0 once the owner cancelled (the work should then stop), else 1; `work` answers 1 when it
 * succeeded. The call returns when the work has ended: 1 done, 2 cancelled, 0 failed. */
typedef int32_t (*ZolWorkProgress)(void* progress_context, uint64_t done, uint64_t total);
typedef int32_t (*ZolDialogWork)(void* context, ZolWorkProgress progress, void* progress_context);
ZOLCARD_API int32_t ZOLCARD_CALL ZolRunWorkDialog(ZolWindowHandle parent, const char* text, ZolDialogWork work, void* context);

/* The calling thread's last-error code, as the library's calls left it (ERROR_READ_FAULT 30,
 * ERROR_WRITE_FAULT 29, ERROR_BAD_FORMAT 11 and the others of the device calls). A Windows build
 * of the library keeps it in the system's own last-error code, and this returns GetLastError(). */
ZOLCARD_API uint32_t ZOLCARD_CALL ZolGetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOLCARD_ZOLCARD_HOST_H */
