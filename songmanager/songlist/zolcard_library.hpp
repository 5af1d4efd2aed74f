#pragma once
// The song manager's card library port over libzolcard's exports.
#include "songmanager/songlist/card_library.hpp"

namespace songmanager {

class ZolcardLibrary final : public CardLibrary {
 public:
  // Which views draw the library's own dialogs, for a program whose system headers keep the
  // library's own header out (the Windows SDK has functions of the same names).
  enum class DialogViews : uint32_t { kNone = 0, kTerminal = 1, kQt = 2, kWin32 = 3 };
  // True when the library took them.
  static bool SelectDialogViews(DialogViews views);

  uint32_t InterfaceRecordSize() const override;
  std::filesystem::path LoadedFile() const override;
  int32_t RunWorkDialog(platform::WindowHandle parent, const std::string& text, const DialogWork& work) override;
  int32_t EnumInterfaces(InterfaceRecord* buffer, uint32_t buffer_size, uint32_t* bytes_needed,
                         uint32_t* number) override;
  int32_t OpenInterface(InterfaceRecord* record) override;
  int32_t CloseInterface(InterfaceRecord* record) override;
  int32_t NotifyEvent(InterfaceRecord* record, platform::WindowHandle window) override;
  int32_t ConnectInterface(InterfaceRecord* record) override;
  int32_t DisconnectInterface(InterfaceRecord* record) override;
  int32_t ExGetWatchStatus(InterfaceRecord* record, uint32_t* watch_status) override;
  SongBuffer* AllocSongBuffer() override;
  int32_t FreeSongBuffer(SongBuffer* songs) override;
  int32_t ReadSongList(InterfaceRecord* record, SongBuffer* songs) override;
  int32_t GetSongList(SongBuffer* songs, const cardlib::SongRecord** list, uint32_t capacity, uint32_t* count) override;
  int32_t GetCapacity(SongBuffer* songs, uint32_t* total_kb, uint32_t* free_kb) override;
  int32_t AddSongData(InterfaceRecord* record, SongBuffer* songs, const cardlib::SongRecord* song) override;
  int32_t DeleteSongDataEx(InterfaceRecord* record, SongBuffer* songs, uint32_t count,
                           const uint32_t* indexes) override;
  int32_t MoveSongList(SongBuffer* songs, uint32_t target, uint32_t source) override;
  int32_t SetAnimationData(SongBuffer* songs, uint32_t index, const cardlib::CharacterSelection* character) override;
  int32_t UpdateSongList(InterfaceRecord* record, SongBuffer* songs, uint32_t download) override;
  int32_t IsCurrentSongList(SongBuffer* songs) override;
  int32_t FormatWatch(InterfaceRecord* record, SongBuffer* songs) override;
  int32_t ExSetReadCondition(InterfaceRecord* record, uint32_t address, uint32_t length) override;
  int32_t ExReadSingleBlock(InterfaceRecord* record, uint8_t* buffer, uint32_t length, uint32_t* read) override;
  int32_t AdoptCard(InterfaceRecord* record, SongBuffer* songs) override;
  void SetLinkFlag(InterfaceRecord* record, uint32_t value) override;
  uint32_t DockPresent(InterfaceRecord* record) override;
  uint32_t OnCardFlag(SongBuffer* songs, uint32_t index) override;
  uint32_t SongStart(SongBuffer* songs, uint32_t index) override;
  cardlib::GenerationId RecordGenerationId(SongBuffer* songs) override;
  std::array<uint8_t, 16> RecordCardId(SongBuffer* songs) override;
};

}  // namespace songmanager
