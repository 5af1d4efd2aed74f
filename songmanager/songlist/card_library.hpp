#pragma once
// The song manager's port onto the card library: the exports it calls, by their names and in
// their argument orders, and the two device-state fields and the song buffer's on-card flags it
// touches. The adapter over libzolcard and the tests' fake stand behind it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/layout/song_record.hpp"
#include "platform/window_messages.hpp"

namespace songmanager {

// The library's own records, never looked into here.
struct InterfaceRecord;
struct SongBuffer;

// The status message the library posts to the main window: wParam the event slot.
inline constexpr uint32_t WM_DOCK_STATUS = platform::WM_USER + 100;
inline constexpr uint32_t kSlotDockGone = 0;
inline constexpr uint32_t kSlotWatchAttached = 1;
inline constexpr uint32_t kSlotWatchRemoved = 2;

inline constexpr uint32_t kMaxSongs = 64;

class CardLibrary {
 public:
  virtual ~CardLibrary() = default;

  // The size of one record of the interface table, as EnumInterfaces fills it.
  virtual uint32_t InterfaceRecordSize() const = 0;

  virtual int32_t EnumInterfaces(InterfaceRecord* buffer, uint32_t buffer_size, uint32_t* bytes_needed,
                                 uint32_t* number) = 0;
  virtual int32_t OpenInterface(InterfaceRecord* record) = 0;
  virtual int32_t CloseInterface(InterfaceRecord* record) = 0;
  virtual int32_t NotifyEvent(InterfaceRecord* record, platform::WindowHandle window) = 0;
  virtual int32_t ConnectInterface(InterfaceRecord* record) = 0;
  virtual int32_t DisconnectInterface(InterfaceRecord* record) = 0;
  virtual int32_t ExGetWatchStatus(InterfaceRecord* record, uint32_t* watch_status) = 0;

  virtual SongBuffer* AllocSongBuffer() = 0;
  virtual int32_t FreeSongBuffer(SongBuffer* songs) = 0;
  virtual int32_t ReadSongList(InterfaceRecord* record, SongBuffer* songs) = 0;
  virtual int32_t GetSongList(SongBuffer* songs, const cardlib::SongRecord** list, uint32_t capacity,
                              uint32_t* count) = 0;
  virtual int32_t GetCapacity(SongBuffer* songs, uint32_t* total_kb, uint32_t* free_kb) = 0;
  virtual int32_t AddSongData(InterfaceRecord* record, SongBuffer* songs, const cardlib::SongRecord* song) = 0;
  virtual int32_t DeleteSongDataEx(InterfaceRecord* record, SongBuffer* songs, uint32_t count,
                                   const uint32_t* indexes) = 0;
  virtual int32_t MoveSongList(SongBuffer* songs, uint32_t target, uint32_t source) = 0;
  virtual int32_t SetAnimationData(SongBuffer* songs, uint32_t index, const cardlib::CharacterSelection* character) = 0;
  virtual int32_t UpdateSongList(InterfaceRecord* record, SongBuffer* songs, uint32_t download) = 0;
  virtual int32_t IsCurrentSongList(SongBuffer* songs) = 0;
  virtual int32_t FormatWatch(InterfaceRecord* record, SongBuffer* songs) = 0;

  // The raw card reads the window's extra commands use to read songs and the directory back.
  virtual int32_t ExSetReadCondition(InterfaceRecord* record, uint32_t address, uint32_t length) = 0;
  virtual int32_t ExReadSingleBlock(InterfaceRecord* record, uint8_t* buffer, uint32_t length, uint32_t* read) = 0;
  // The record file rebuilt from the card's own directory (ZolAdoptCard): 0 refused, 1 adopted,
  // 2 the record file already described the card.
  virtual int32_t AdoptCard(InterfaceRecord* record, SongBuffer* songs) = 0;

  // The device state's link flag (while 1 the status monitor spares the main window) and its
  // dock-present value.
  virtual void SetLinkFlag(InterfaceRecord* record, uint32_t value) = 0;
  virtual uint32_t DockPresent(InterfaceRecord* record) = 0;
  // The song buffer's on-card flag of a song: 0 while it waits for the next update.
  virtual uint32_t OnCardFlag(SongBuffer* songs, uint32_t index) = 0;
  // The card address of a song's block, and the generation ID of the record file the buffer
  // holds, from the buffer's record file header image.
  virtual uint32_t SongStart(SongBuffer* songs, uint32_t index) = 0;
  virtual cardlib::GenerationId RecordGenerationId(SongBuffer* songs) = 0;
  // The CID of the card the buffer's record file header image names.
  virtual std::array<uint8_t, 16> RecordCardId(SongBuffer* songs) = 0;

  // The file the library was loaded from, for its version in the about box; empty when unknown.
  virtual std::filesystem::path LoadedFile() const { return {}; }

  // Work before a song is sent (its copy for the watch) in the library's download dialog
  // (ZolRunWorkDialog): `work` runs on another thread and reports through its progress, which
  // answers false once cancelled. 1 done, 2 cancelled, 0 failed. A library without the dialog
  // runs the work here, uncancellable.
  using WorkProgress = std::function<bool(uint64_t done, uint64_t total)>;
  using DialogWork = std::function<bool(const WorkProgress& progress)>;
  virtual int32_t RunWorkDialog(platform::WindowHandle parent, const std::string& text, const DialogWork& work) {
    (void)parent;
    (void)text;
    return work([](uint64_t, uint64_t) { return true; }) ? 1 : 0;
  }
};

}  // namespace songmanager
