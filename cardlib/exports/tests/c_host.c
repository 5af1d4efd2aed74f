/* A C host of libzolcard as a program on its own: the library loaded by name at run time, every
 * export found by its name, a few called, the message-box handler and the terminal views left
 * installed, and the program ends without unloading the library. It must end with status 0,
 * also under the address sanitizer and valgrind. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zolcard/zolcard.h"
#include "zolcard/zolcard_extra.h"
#include "zolcard/zolcard_host.h"

static const char* const kExports[] = {
    "EnumInterfaces", "OpenInterface", "CloseInterface", "SetAlternateSetting", "GetAlternateSetting",
    "NotifyEvent", "ConnectInterface", "DisconnectInterface", "ExGetWatchStatus", "AllocSongBuffer",
    "FreeSongBuffer", "InitSongList", "ReadSongList", "GetSongList", "GetCapacity", "AddSongData",
    "DeleteSongData", "DeleteSongDataEx", "MoveSongList", "SetAnimationData", "UpdateSongList",
    "IsCurrentSongList", "FormatWatch", "ExSetWriteCondition", "ExSetReadCondition", "ExWriteSingleBlock",
    "ExReadSingleBlock", "ExAbortTransfer", "CollectInterface", "WriteSongList", "EraseData", "GetWatchId",
    "SetWatchId", "GetCommConfig", "SetCommConfig", "ZolSelectDialogViews", "ZolSetMessageBoxHandler",
    "ZolGetMessageNumber", "ZolSetLinkFlag", "ZolGetDockPresent", "ZolGetRecordFilePath", "ZolGetLastError", "ZolAdoptCard",
    "ZolVerifyNextUpdate", "ZolGetVerifyResult",
};

static int boxes_shown = 0;

static int32_t CountBox(void* context, const char* text, const char* caption, uint32_t icon, uint32_t buttons) {
  (void)context;
  (void)text;
  (void)caption;
  (void)icon;
  ++boxes_shown;
  return buttons == 2 ? ZOL_ANSWER_NO : ZOL_ANSWER_OK;
}

static void* Find(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) fprintf(stderr, "libzolcard does not export %s\n", name);
  return symbol;
}

/* An export by name, as the type the header gives it (POSIX lets dlsym's object pointer be
 * taken as a function pointer; ISO C has no cast for it). */
#define FIND(name) __typeof__(&name) name##_ = NULL; \
  do { \
    void* symbol_ = Find(library, #name); \
    memcpy(&name##_, &symbol_, sizeof symbol_); \
  } while (0)

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBZOLCARD\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int ok = 1;
  for (size_t k = 0; k < sizeof kExports / sizeof kExports[0]; ++k) ok = Find(library, kExports[k]) != NULL && ok;
  if (!ok) return 1;

  FIND(ZolSetMessageBoxHandler);
  FIND(ZolSelectDialogViews);
  FIND(EnumInterfaces);
  FIND(AllocSongBuffer);
  FIND(ReadSongList);
  FIND(GetSongList);
  FIND(FreeSongBuffer);
  FIND(ZolGetRecordFilePath);
  FIND(ZolGetLastError);
  ok = ZolSetMessageBoxHandler_(CountBox, NULL) == 1 && ZolSelectDialogViews_(ZOL_VIEWS_TERMINAL) == 1;
  uint32_t needed = 7, number = 7;
  ok = ok && EnumInterfaces_(NULL, 0, &needed, &number) == 0 && needed == 0 && number == 0;
  ZolSongBuffer* songs = AllocSongBuffer_();
  ok = ok && songs != NULL && ReadSongList_(NULL, songs) == 0 && GetSongList_(songs, NULL, 0, NULL) == 0;
  ok = ok && FreeSongBuffer_(songs) == 1;
  char path[4096];
  const uint32_t length = ZolGetRecordFilePath_(path, sizeof path);
  ok = ok && length > 1 && length <= sizeof path && strstr(path, "kavrodat0.id") != NULL;
  /* The thread's last-error code as the library's calls leave it. */
  printf("last error after the calls: %u\n", ZolGetLastError_());
  if (!ok) fprintf(stderr, "libzolcard answered otherwise than its headers say (%d boxes)\n", boxes_shown);
  return ok ? 0 : 1;
}
