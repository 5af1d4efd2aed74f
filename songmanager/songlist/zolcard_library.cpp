#include "songmanager/songlist/zolcard_library.hpp"

#include <cstddef>
#include <cstring>

#include "platform/byte_order.hpp"
#include "platform/loadable_module.hpp"
#include "zolcard/zolcard.h"
#include "zolcard/zolcard_extra.h"
#include "zolcard/zolcard_host.h"

namespace songmanager {
namespace {

// The library's song record and ours are the same 732 bytes, field for field.
static_assert(sizeof(ZolSongRecord) == sizeof(cardlib::SongRecord));
static_assert(offsetof(ZolSongRecord, source_path) == offsetof(cardlib::SongRecord, source_path));
static_assert(offsetof(ZolSongRecord, file_size) == offsetof(cardlib::SongRecord, file_size));
static_assert(offsetof(ZolSongRecord, audio_offset) == offsetof(cardlib::SongRecord, audio_offset));
static_assert(offsetof(ZolSongRecord, file_time) == offsetof(cardlib::SongRecord, file_time));
static_assert(offsetof(ZolSongRecord, low_sampling) == offsetof(cardlib::SongRecord, low_sampling));
static_assert(offsetof(ZolSongRecord, substitute_header) == offsetof(cardlib::SongRecord, substitute_header));
static_assert(offsetof(ZolSongRecord, character) == offsetof(cardlib::SongRecord, character));
static_assert(offsetof(ZolSongRecord, allocation_link) == offsetof(cardlib::SongRecord, allocation_link));
static_assert(sizeof(ZolCharacterSelection) == sizeof(cardlib::CharacterSelection));
static_assert(44 + 4 * kMaxSongs <= sizeof(ZolSongBufferHead::record_file_header));
static_assert(24 + cardlib::kGenerationIdSize <= 44);

ZolInterfaceRecord* Record(InterfaceRecord* record) { return reinterpret_cast<ZolInterfaceRecord*>(record); }
ZolSongBuffer* Songs(SongBuffer* songs) { return reinterpret_cast<ZolSongBuffer*>(songs); }

}  // namespace

static_assert(static_cast<uint32_t>(ZolcardLibrary::DialogViews::kNone) == ZOL_VIEWS_NONE);
static_assert(static_cast<uint32_t>(ZolcardLibrary::DialogViews::kTerminal) == ZOL_VIEWS_TERMINAL);
static_assert(static_cast<uint32_t>(ZolcardLibrary::DialogViews::kQt) == ZOL_VIEWS_QT);
static_assert(static_cast<uint32_t>(ZolcardLibrary::DialogViews::kWin32) == ZOL_VIEWS_WIN32);

bool ZolcardLibrary::SelectDialogViews(DialogViews views) {
  return ::ZolSelectDialogViews(static_cast<uint32_t>(views)) != 0;
}

uint32_t ZolcardLibrary::InterfaceRecordSize() const { return ZOL_INTERFACE_RECORD_SIZE; }

int32_t ZolcardLibrary::EnumInterfaces(InterfaceRecord* buffer, uint32_t buffer_size, uint32_t* bytes_needed,
                                       uint32_t* number) {
  return ::EnumInterfaces(Record(buffer), buffer_size, bytes_needed, number);
}
int32_t ZolcardLibrary::OpenInterface(InterfaceRecord* record) { return ::OpenInterface(Record(record)); }
int32_t ZolcardLibrary::CloseInterface(InterfaceRecord* record) { return ::CloseInterface(Record(record)); }
int32_t ZolcardLibrary::NotifyEvent(InterfaceRecord* record, platform::WindowHandle window) {
  return ::NotifyEvent(Record(record), window);
}
int32_t ZolcardLibrary::ConnectInterface(InterfaceRecord* record) { return ::ConnectInterface(Record(record)); }
int32_t ZolcardLibrary::DisconnectInterface(InterfaceRecord* record) { return ::DisconnectInterface(Record(record)); }
int32_t ZolcardLibrary::ExGetWatchStatus(InterfaceRecord* record, uint32_t* watch_status) {
  return ::ExGetWatchStatus(Record(record), watch_status);
}
SongBuffer* ZolcardLibrary::AllocSongBuffer() { return reinterpret_cast<SongBuffer*>(::AllocSongBuffer()); }
int32_t ZolcardLibrary::FreeSongBuffer(SongBuffer* songs) { return ::FreeSongBuffer(Songs(songs)); }
int32_t ZolcardLibrary::ReadSongList(InterfaceRecord* record, SongBuffer* songs) {
  return ::ReadSongList(Record(record), Songs(songs));
}
int32_t ZolcardLibrary::GetSongList(SongBuffer* songs, const cardlib::SongRecord** list, uint32_t capacity,
                                    uint32_t* count) {
  return ::GetSongList(Songs(songs), reinterpret_cast<const ZolSongRecord**>(list), capacity, count);
}
int32_t ZolcardLibrary::GetCapacity(SongBuffer* songs, uint32_t* total_kb, uint32_t* free_kb) {
  return ::GetCapacity(Songs(songs), total_kb, free_kb);
}
int32_t ZolcardLibrary::AddSongData(InterfaceRecord* record, SongBuffer* songs, const cardlib::SongRecord* song) {
  return ::AddSongData(Record(record), Songs(songs), reinterpret_cast<const ZolSongRecord*>(song));
}
int32_t ZolcardLibrary::DeleteSongDataEx(InterfaceRecord* record, SongBuffer* songs, uint32_t count,
                                         const uint32_t* indexes) {
  return ::DeleteSongDataEx(Record(record), Songs(songs), count, indexes);
}
int32_t ZolcardLibrary::MoveSongList(SongBuffer* songs, uint32_t target, uint32_t source) {
  return ::MoveSongList(Songs(songs), target, source);
}
int32_t ZolcardLibrary::SetAnimationData(SongBuffer* songs, uint32_t index,
                                         const cardlib::CharacterSelection* character) {
  return ::SetAnimationData(Songs(songs), index, reinterpret_cast<const ZolCharacterSelection*>(character));
}
int32_t ZolcardLibrary::UpdateSongList(InterfaceRecord* record, SongBuffer* songs, uint32_t download) {
  return ::UpdateSongList(Record(record), Songs(songs), download);
}
int32_t ZolcardLibrary::IsCurrentSongList(SongBuffer* songs) { return ::IsCurrentSongList(Songs(songs)); }
int32_t ZolcardLibrary::FormatWatch(InterfaceRecord* record, SongBuffer* songs) {
  return ::FormatWatch(Record(record), Songs(songs));
}
int32_t ZolcardLibrary::ExSetReadCondition(InterfaceRecord* record, uint32_t address, uint32_t length) {
  return ::ExSetReadCondition(Record(record), address, length);
}
int32_t ZolcardLibrary::ExReadSingleBlock(InterfaceRecord* record, uint8_t* buffer, uint32_t length, uint32_t* read) {
  return ::ExReadSingleBlock(Record(record), buffer, length, read);
}
int32_t ZolcardLibrary::AdoptCard(InterfaceRecord* record, SongBuffer* songs) {
  return ::ZolAdoptCard(Record(record), Songs(songs));
}
void ZolcardLibrary::SetLinkFlag(InterfaceRecord* record, uint32_t value) { ::ZolSetLinkFlag(Record(record), value); }
uint32_t ZolcardLibrary::DockPresent(InterfaceRecord* record) {
  return static_cast<uint32_t>(::ZolGetDockPresent(Record(record)));
}
uint32_t ZolcardLibrary::OnCardFlag(SongBuffer* songs, uint32_t index) {
  if (songs == nullptr || index >= kMaxSongs) return 0;
  return ZOL_SONG_BUFFER_HEAD(songs)->on_card[index];
}

// The record file header: the generation ID at 24, the song starts from 44 on.
uint32_t ZolcardLibrary::SongStart(SongBuffer* songs, uint32_t index) {
  if (songs == nullptr || index >= kMaxSongs) return 0;
  return zolaria::LoadLe32(ZOL_SONG_BUFFER_HEAD(songs)->record_file_header, 44 + 4 * size_t{index});
}
cardlib::GenerationId ZolcardLibrary::RecordGenerationId(SongBuffer* songs) {
  cardlib::GenerationId id{};
  if (songs != nullptr) std::memcpy(id.data(), ZOL_SONG_BUFFER_HEAD(songs)->record_file_header + 24, id.size());
  return id;
}

int32_t ZolcardLibrary::RunWorkDialog(platform::WindowHandle parent, const std::string& text, const DialogWork& work) {
  const auto run = [](void* self, ZolWorkProgress progress, void* progress_context) -> int32_t {
    const WorkProgress told = [&](uint64_t done, uint64_t total) { return progress(progress_context, done, total) != 0; };
    try {
      return (*static_cast<const DialogWork*>(self))(told) ? 1 : 0;
    } catch (...) {
      return 0;  // nothing may cross back into the library
    }
  };
  return ::ZolRunWorkDialog(parent, text.c_str(), run, const_cast<DialogWork*>(&work));
}

std::array<uint8_t, 16> ZolcardLibrary::RecordCardId(SongBuffer* songs) {
  std::array<uint8_t, 16> cid{};
  if (songs != nullptr) std::memcpy(cid.data(), ZOL_SONG_BUFFER_HEAD(songs)->record_file_header + 8, cid.size());
  return cid;
}

std::filesystem::path ZolcardLibrary::LoadedFile() const {
  // The library that answers our calls, wherever the loader found it.
  const std::filesystem::path folder = platform::FolderOfLoadedCode(reinterpret_cast<const void*>(&::OpenInterface));
  return folder.empty() ? std::filesystem::path() : folder / "libzolcard.so";
}

}  // namespace songmanager
