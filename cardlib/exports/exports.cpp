// libzolcard: the card library's exports. Each one finds the device state behind an interface
// record, builds what the cores need for one call, and hands back a 32-bit result; no exception
// leaves an export.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cardlib/access/card_access.hpp"
#include "cardlib/beyond/card_adopt.hpp"
#include "cardlib/access/discovery.hpp"
#include "cardlib/dialogs/connection_dialog.hpp"
#include "cardlib/dialogs/dialog_view.hpp"
#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/dialogs/qt_views_module.hpp"
#include "cardlib/dialogs/terminal/terminal_download_view.hpp"
#include "cardlib/exports/system_calls.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "cardlib/records/card_identity.hpp"
#include "cardlib/records/file_port.hpp"
#include "cardlib/records/record_file.hpp"
#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/store/pseudo_random.hpp"
#include "cardlib/store/song_buffer.hpp"
#include "cardlib/update/device_card_port.hpp"
#include "cardlib/update/update.hpp"
#include "platform/last_error.hpp"
#include "platform/message_box.hpp"
#include "platform/terminal.hpp"
#include "platform/wait_cursor.hpp"
#ifdef _WIN32
#include "cardlib/dialogs/win32/win32_dialog_views.hpp"
#endif
#include "zolcard/zolcard.h"
#include "zolcard/zolcard_host.h"
#include "zolcard/zolcard_extra.h"

namespace cardlib {
namespace {

// The records that cross the boundary are ours under other names: the same bytes, the same places.
static_assert(sizeof(ZolInterfaceRecord) == sizeof(InterfaceRecord));
static_assert(offsetof(ZolInterfaceRecord, interface_protocol) == offsetof(InterfaceRecord, interface_protocol));
static_assert(offsetof(ZolInterfaceRecord, device_state) == offsetof(InterfaceRecord, device_state));
static_assert(sizeof(ZolSongRecord) == sizeof(SongRecord) && sizeof(ZolSongRecord) == kSongRecordSize);
static_assert(offsetof(ZolSongRecord, character) == offsetof(SongRecord, character));
static_assert(offsetof(ZolSongRecord, allocation_link) == offsetof(SongRecord, allocation_link));
static_assert(sizeof(ZolCharacterSelection) == sizeof(CharacterSelection));
static_assert(offsetof(SongBuffer, header) == offsetof(ZolSongBufferHead, record_file_header));
static_assert(sizeof(RecordFileHeader) == sizeof(ZolSongBufferHead::record_file_header));
// Where pointers are 32 bits (32-bit Windows), the records have the sizes callers were built with.
static_assert(sizeof(void*) != 4 || (sizeof(ZolInterfaceRecord) == 272 && sizeof(ZolSongRecord) == 732 &&
                                     sizeof(ZolCharacterSelection) == 268));
static_assert(offsetof(SongBuffer, list_current) == offsetof(ZolSongBufferHead, list_current));
static_assert(offsetof(SongBuffer, on_card) == offsetof(ZolSongBufferHead, on_card));
static_assert(offsetof(RecordFileHeader, song_count) == kRecordSongCountOffset);

// The library state: one per process, made when the library is loaded, released when it is
// unloaded (every monitor stopped, every device closed).
struct Library {
  Library() : random(PseudoRandom::FromSystem()), record_file(RecordFilePath()) {}
  ~Library() {
    ReleaseDocks(devices);
    // The platform outlives this library: nothing of ours may stay behind in it.
    if (message_box != nullptr && platform::CurrentMessageBoxPort().get() == message_box) platform::SetMessageBoxPort(nullptr);
  }

  SystemCalls system_calls;  // bound first, released last: the devices are closed through them
  DeviceList devices;  // with the library's one lock
  PseudoRandom random;
  DiskFiles files;
  std::filesystem::path record_file;  // the library folder's "kavrodat0.id"
  std::atomic<uint32_t> download_done{0};
  const platform::MessageBoxPort* message_box = nullptr;  // the host's handler, while installed
  bool verify_next_update = false;          // ZolVerifyNextUpdate, for the next update only
  std::optional<UpdateReadBack> read_back;  // what the last update read back, when it did
};

Library library;

// The device state behind a record, when it is one of the current search's.
DeviceState* StateOf(const ZolInterfaceRecord* record) {
  if (record == nullptr || record->device_state == nullptr) return nullptr;
  std::lock_guard guard(library.devices.lock);
  for (const auto& state : library.devices.states)
    if (state.get() == record->device_state) return state.get();
  return nullptr;
}

SongBuffer* BufferOf(ZolSongBuffer* songs) { return reinterpret_cast<SongBuffer*>(songs); }

// A card port for calls made without a dock: no card to reach.
class NoCard final : public CardPort {
 public:
  bool ReadCardRange(uint32_t, std::span<uint8_t>) override { return false; }
  bool WriteCardRange(uint32_t, std::span<const uint8_t>) override { return false; }
  bool ReadCID(std::span<uint8_t, kCidSize>) override { return false; }
  uint32_t ReadCardCapacity() override { return 0; }
  bool IsConnected() const override { return false; }
  bool Connect() override { return false; }
  bool Disconnect() override { return false; }
};

// What one call of the song store needs: the dock's card, the files, the generator.
class Call {
 public:
  explicit Call(DeviceState* state) {
    if (state != nullptr) port_.emplace(*state);
    session_ = std::make_unique<CardSession>(port_ ? static_cast<CardPort&>(*port_) : no_card_, library.files,
                                             library.random);
    session_->record_file = library.record_file;
    session_->wait_cursor = [this](bool show) {
      if (show) wait_.emplace();
      else wait_.reset();
    };
  }
  CardSession& session() { return *session_; }

 private:
  std::optional<DeviceCardPort> port_;
  NoCard no_card_;
  std::unique_ptr<CardSession> session_;
  std::optional<platform::WaitCursor> wait_;
};

// Runs an export's body; anything thrown becomes the failure result.
template <typename F>
int32_t Guard(F&& body, int32_t on_failure = 0) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}

// The host's message box handler as the platform's port.
// The number of the message a host's handler is called for, on the thread that calls it.
thread_local uint32_t shown_message = 0;
struct ShownMessage {
  explicit ShownMessage(uint32_t number) : outer(shown_message) { shown_message = number; }
  ~ShownMessage() { shown_message = outer; }
  ShownMessage(const ShownMessage&) = delete;
  ShownMessage& operator=(const ShownMessage&) = delete;
  uint32_t outer;
};

class HostMessageBox final : public platform::MessageBoxPort {
 public:
  HostMessageBox(ZolMessageBoxHandler handler, void* context) : handler_(handler), context_(context) {}
  platform::MessageAnswer Show(const platform::MessageBoxRequest& r) override {
    uint32_t icon = 0;
    switch (r.icon) {
      case platform::MessageIcon::None: icon = 0; break;
      case platform::MessageIcon::Information: icon = 1; break;
      case platform::MessageIcon::Warning: icon = 2; break;
      case platform::MessageIcon::Error: icon = 3; break;
      case platform::MessageIcon::Question: icon = 4; break;
    }
    uint32_t buttons = 0;
    switch (r.buttons) {
      case platform::MessageButtons::Ok: buttons = 0; break;
      case platform::MessageButtons::OkCancel: buttons = 1; break;
      case platform::MessageButtons::YesOtherNo: buttons = ZOL_BUTTONS_YES_OTHER_NO; break;
      default: buttons = 2; break;
    }
    const ShownMessage shown(r.number);
    const int32_t answer = handler_(context_, r.text.c_str(), r.caption.c_str(), icon, buttons);
    switch (answer) {
      case ZOL_ANSWER_OK: return platform::MessageAnswer::Ok;
      case ZOL_ANSWER_YES: return platform::MessageAnswer::Yes;
      case ZOL_ANSWER_NO: return platform::MessageAnswer::No;
      case ZOL_ANSWER_CANCEL: return platform::MessageAnswer::Cancel;
      case ZOL_ANSWER_OTHER:
        if (r.buttons == platform::MessageButtons::YesOtherNo) return platform::MessageAnswer::Other;
        break;
      default: break;
    }
    return platform::SafeAnswer(r.buttons);
  }

 private:
  ZolMessageBoxHandler handler_;
  void* context_;
};

}  // namespace
}  // namespace cardlib

using cardlib::BufferOf;
using cardlib::Call;
using cardlib::Guard;
using cardlib::library;
using cardlib::StateOf;

extern "C" {

// ---- Discovery and device ----

int32_t EnumInterfaces(ZolInterfaceRecord* buffer, uint32_t buffer_size, uint32_t* bytes_needed, uint32_t* number) {
  return Guard([&]() -> int32_t {
    if (buffer == nullptr || buffer_size == 0) {
      const uint32_t found = cardlib::SearchDocks(library.devices);
      if (bytes_needed) *bytes_needed = found * static_cast<uint32_t>(sizeof(ZolInterfaceRecord));
      if (number) *number = 0;
      return 0;
    }
    std::lock_guard guard(library.devices.lock);
    const auto known = static_cast<uint32_t>(library.devices.states.size());
    const uint32_t needed = known * static_cast<uint32_t>(sizeof(ZolInterfaceRecord));
    if (bytes_needed) *bytes_needed = needed;
    if (buffer_size < needed) {
      if (number) *number = 0;
      return 1;
    }
    for (uint32_t k = 0; k < known; ++k)
      cardlib::FillInterfaceRecord(*library.devices.states[k], *reinterpret_cast<cardlib::InterfaceRecord*>(&buffer[k]));
    if (number) *number = known;
    return 1;
  });
}

int32_t OpenInterface(ZolInterfaceRecord* record) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::OpenDevice(*state) ? 1 : 0;
  });
}

int32_t CloseInterface(ZolInterfaceRecord* record) {
  return Guard([&]() -> int32_t {
    if (auto* state = StateOf(record)) cardlib::CloseDevice(*state);
    return 1;
  });
}

int32_t SetAlternateSetting(ZolInterfaceRecord* record, uint32_t setting) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::SelectAlternateSetting(*state, setting) ? 1 : 0;
  });
}

int32_t GetAlternateSetting(ZolInterfaceRecord* record) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr ? static_cast<int32_t>(cardlib::GetAlternateSetting(*state)) : 0;
  });
}

int32_t NotifyEvent(ZolInterfaceRecord* record, ZolWindowHandle window) {
  return Guard([&]() -> int32_t {
    if (auto* state = StateOf(record)) cardlib::NotifyStatusWindow(*state, window);
    return 1;
  });
}

int32_t ConnectInterface(ZolInterfaceRecord* record) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::ConnectWithDialog(*state) ? 1 : 0;
  });
}

int32_t DisconnectInterface(ZolInterfaceRecord* record) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::Disconnect(*state) ? 1 : 0;
  });
}

int32_t ExGetWatchStatus(ZolInterfaceRecord* record, uint32_t* watch_status) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    if (state == nullptr || watch_status == nullptr) return 0;
    std::array<uint8_t, dock::WatchStatus::kSize> status{};
    if (!cardlib::GetWatchStatus(*state, status)) return 0;
    std::memcpy(watch_status, status.data(), status.size());
    return 1;
  });
}

// ---- Song store ----

ZolSongBuffer* AllocSongBuffer(void) {
  try {
    return reinterpret_cast<ZolSongBuffer*>(new (std::nothrow) cardlib::SongBuffer());
  } catch (...) {
    return nullptr;
  }
}

int32_t FreeSongBuffer(ZolSongBuffer* songs) {
  delete BufferOf(songs);
  return 1;
}

int32_t InitSongList(ZolSongBuffer* songs) {
  if (songs == nullptr) return 0;
  cardlib::ResetSongBuffer(*BufferOf(songs));
  return 1;
}

int32_t ReadSongList(ZolInterfaceRecord* record, ZolSongBuffer* songs) {
  return Guard([&]() -> int32_t {
    if (songs == nullptr) return 0;
    Call call(StateOf(record));
    // A careless Yes never erases a card's songs: the question offers to keep them.
    return cardlib::ReadSongList(call.session(), *BufferOf(songs), cardlib::RebuildRecordFileFromCard) ? 1 : 0;
  });
}

int32_t GetSongList(ZolSongBuffer* songs, const ZolSongRecord** list, uint32_t capacity, uint32_t* count) {
  return Guard([&]() -> int32_t {
    if (songs == nullptr || (list == nullptr && capacity != 0)) return 0;
    std::span<const cardlib::SongRecord*> out(reinterpret_cast<const cardlib::SongRecord**>(list), capacity);
    uint32_t n = 0;
    if (!cardlib::ListSongs(*BufferOf(songs), out, n)) return 0;
    if (count) *count = n;
    return 1;
  });
}

int32_t GetCapacity(ZolSongBuffer* songs, uint32_t* total_kb, uint32_t* free_kb) {
  if (songs == nullptr) return 0;
  const cardlib::Space space = cardlib::ReportSpace(*BufferOf(songs));
  if (total_kb) *total_kb = space.total_kb;
  if (free_kb) *free_kb = space.free_kb;
  return 1;
}

int32_t AddSongData(ZolInterfaceRecord*, ZolSongBuffer* songs, const ZolSongRecord* song) {
  return Guard([&]() -> int32_t {
    if (songs == nullptr || song == nullptr) return 0;
    cardlib::SongRecord record;
    std::memcpy(&record, song, sizeof record);
    // The paths are read as C strings later on: whatever the caller gave, they end inside.
    record.source_path[sizeof record.source_path - 1] = '\0';
    record.character.path[sizeof record.character.path - 1] = '\0';
    return cardlib::AddSong(*BufferOf(songs), record) ? 1 : 0;
  });
}

int32_t DeleteSongData(ZolInterfaceRecord* record, ZolSongBuffer* songs, uint32_t index) {
  return Guard([&]() -> int32_t {
    if (songs == nullptr) return 0;
    Call call(StateOf(record));
    if (cardlib::DeleteSong(call.session(), *BufferOf(songs), index)) return 1;
    cardlib::ReadOutdatedListAgain(call.session(), *BufferOf(songs));
    return 0;
  });
}

int32_t DeleteSongDataEx(ZolInterfaceRecord* record, ZolSongBuffer* songs, uint32_t count, const uint32_t* indexes) {
  return Guard([&]() -> int32_t {
    if (songs == nullptr || (indexes == nullptr && count != 0)) return 0;
    Call call(StateOf(record));
    if (cardlib::DeleteSongs(call.session(), *BufferOf(songs), std::span<const uint32_t>(indexes, count))) return 1;
    cardlib::ReadOutdatedListAgain(call.session(), *BufferOf(songs));
    return 0;
  });
}

int32_t MoveSongList(ZolSongBuffer* songs, uint32_t target, uint32_t source) {
  if (songs == nullptr) return 0;
  return cardlib::MoveSong(*BufferOf(songs), target, source) ? 1 : 0;
}

int32_t SetAnimationData(ZolSongBuffer* songs, uint32_t index, const ZolCharacterSelection* character) {
  if (songs == nullptr || character == nullptr) return 0;
  cardlib::CharacterSelection selection;
  std::memcpy(&selection, character, sizeof selection);
  selection.path[sizeof selection.path - 1] = '\0';
  return cardlib::AttachCharacter(*BufferOf(songs), index, selection) ? 1 : 0;
}

int32_t UpdateSongList(ZolInterfaceRecord* record, ZolSongBuffer* songs, uint32_t download) {
  return Guard([&]() -> int32_t {
    library.read_back.reset();
    if (std::exchange(library.verify_next_update, false)) library.read_back.emplace();
    if (songs == nullptr) return 0;
    cardlib::SongBuffer& b = *BufferOf(songs);
    if (b.list_current == 1) return 1;
    cardlib::DeviceState* state = StateOf(record);
    if (state == nullptr) return 0;
    Call call(state);
    cardlib::UpdateReadBack* read_back = library.read_back ? &*library.read_back : nullptr;
    return cardlib::UpdateSongList(call.session(), *state, b, download != 0, library.download_done, read_back) ? 1 : 0;
  });
}

int32_t IsCurrentSongList(ZolSongBuffer* songs) {
  return songs == nullptr ? 0 : static_cast<int32_t>(BufferOf(songs)->list_current);
}

int32_t FormatWatch(ZolInterfaceRecord* record, ZolSongBuffer* songs) {
  return Guard([&]() -> int32_t {
    if (songs == nullptr) return 0;
    Call call(StateOf(record));
    return cardlib::FormatWatch(call.session(), *BufferOf(songs)) ? 1 : 0;
  });
}

// ---- Raw card access ----

int32_t ExSetWriteCondition(ZolInterfaceRecord* record, uint32_t address, uint32_t length) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::SetWriteCondition(*state, address, length) ? 1 : 0;
  });
}

int32_t ExSetReadCondition(ZolInterfaceRecord* record, uint32_t address, uint32_t length) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::SetReadCondition(*state, address, length) ? 1 : 0;
  });
}

int32_t ExWriteSingleBlock(ZolInterfaceRecord* record, const void* buffer, uint32_t length, uint32_t* written) {
  return Guard([&]() -> int32_t {
    if (written) *written = 0;
    auto* state = StateOf(record);
    if (state == nullptr || (buffer == nullptr && length != 0)) return 0;
    std::span<const uint8_t> data(static_cast<const uint8_t*>(buffer), length);
    return cardlib::RawWrite(*state, data, written) ? 1 : 0;
  });
}

int32_t ExReadSingleBlock(ZolInterfaceRecord* record, void* buffer, uint32_t length, uint32_t* read) {
  return Guard([&]() -> int32_t {
    if (read) *read = 0;
    auto* state = StateOf(record);
    if (state == nullptr || (buffer == nullptr && length != 0)) return 0;
    std::span<uint8_t> data(static_cast<uint8_t*>(buffer), length);
    return cardlib::RawRead(*state, data, read) ? 1 : 0;
  });
}

int32_t ExAbortTransfer(ZolInterfaceRecord* record) {
  return Guard([&]() -> int32_t {
    auto* state = StateOf(record);
    return state != nullptr && cardlib::AbortTransfer(*state) ? 1 : 0;
  });
}

// ---- Constant ones ----

int32_t CollectInterface(void) { return 1; }
int32_t WriteSongList(void) { return 1; }
int32_t EraseData(void) { return 0; }
int32_t GetWatchId(void) { return 0; }
int32_t SetWatchId(void) { return 0; }
int32_t GetCommConfig(void) { return 0; }
int32_t SetCommConfig(void) { return 0; }

// ---- Host set-up ----

int32_t ZolSelectDialogViews(uint32_t views) {
  return Guard([&]() -> int32_t {
    switch (views) {
      case ZOL_VIEWS_NONE:
        cardlib::SetDialogViewFactory({});
        return 1;
      case ZOL_VIEWS_TERMINAL:
        cardlib::SetDialogViewFactory(cardlib::TerminalLibraryViews(std::cerr, platform::StandardErrorIsTerminal()));
        return 1;
#ifdef ZOLCARD_WITH_QT
      case ZOL_VIEWS_QT:
        return cardlib::SelectQtDialogViews(std::cerr) ? 1 : 0;
#endif
#ifdef _WIN32
      case ZOL_VIEWS_WIN32:
        cardlib::SetDialogViewFactory(cardlib::win32::Win32DialogViews());
        return 1;
#endif
      default:
        return 0;
    }
  });
}

int32_t ZolSetMessageBoxHandler(ZolMessageBoxHandler handler, void* context) {
  return Guard([&]() -> int32_t {
    if (handler == nullptr) {
      library.message_box = nullptr;
      platform::SetMessageBoxPort(nullptr);  // the platform's own default
    } else {
      auto port = std::make_shared<cardlib::HostMessageBox>(handler, context);
      library.message_box = port.get();
      platform::SetMessageBoxPort(std::move(port));
    }
    return 1;
  });
}

uint32_t ZolGetMessageNumber(void) { return cardlib::shown_message; }

int32_t ZolSetLinkFlag(ZolInterfaceRecord* record, uint32_t value) {
  auto* state = StateOf(record);
  if (state == nullptr) return 0;
  state->link_flag = value;
  return 1;
}

int32_t ZolGetDockPresent(ZolInterfaceRecord* record) {
  auto* state = StateOf(record);
  return state == nullptr ? 0 : static_cast<int32_t>(state->dock_present.load());
}

uint32_t ZolGetRecordFilePath(char* path, uint32_t size) {
  const std::string text = library.record_file.string();
  const auto needed = static_cast<uint32_t>(text.size() + 1);
  if (path != nullptr && size >= needed) std::memcpy(path, text.c_str(), needed);
  return needed;
}

int32_t ZolRunWorkDialog(ZolWindowHandle parent, const char* text, ZolDialogWork work, void* context) {
  return Guard([&]() -> int32_t {
    if (work == nullptr) return 0;
    const auto progress = [](void* self, uint64_t done, uint64_t total) -> int32_t {
      return (*static_cast<const cardlib::WorkProgress*>(self))(done, total) ? 1 : 0;
    };
    return static_cast<int32_t>(cardlib::RunWorkInDownloadDialog(
        parent, text != nullptr ? text : "", [&](const cardlib::WorkProgress& told) {
          return work(context, progress, const_cast<cardlib::WorkProgress*>(&told)) == 1;
        }));
  });
}

uint32_t ZolGetLastError(void) { return platform::GetLastError(); }

}  // extern "C"

// ---- Extras of ours (zolcard_extra.h) ----

extern "C" {

int32_t ZolAdoptCard(ZolInterfaceRecord* record, ZolSongBuffer* songs) {
  return Guard([&]() -> int32_t {
    cardlib::DeviceState* state = StateOf(record);
    if (songs == nullptr || state == nullptr) return ZOL_ADOPT_REFUSED;
    Call call(state);
    std::string problem;
    switch (cardlib::AdoptCard(call.session(), *BufferOf(songs), problem)) {
      case cardlib::AdoptResult::Adopted: return ZOL_ADOPTED;
      case cardlib::AdoptResult::AlreadyKnown: return ZOL_ADOPT_ALREADY_KNOWN;
      case cardlib::AdoptResult::Refused: break;
    }
    cardlib::ShowCardErrorText(cardlib::SongsNotKeptText(problem), cardlib::kMsgSongsNotKept);
    return ZOL_ADOPT_REFUSED;
  });
}

int32_t ZolVerifyNextUpdate(uint32_t on) {
  library.verify_next_update = on != 0;
  return 1;
}

int32_t ZolGetVerifyResult(uint32_t* indexes, uint32_t capacity, uint32_t* count, uint32_t* areas) {
  if (!library.read_back) return 0;
  const std::vector<uint32_t>& differ = library.read_back->songs_differ;
  if (indexes != nullptr) std::copy_n(differ.begin(), std::min<size_t>(capacity, differ.size()), indexes);
  if (count != nullptr) *count = static_cast<uint32_t>(differ.size());
  if (areas != nullptr) {
    *areas = 0;
    const uint32_t found = library.read_back->areas_differ;
    if (found & cardlib::kAnimationAreaDiffers) *areas |= ZOL_VERIFY_ANIMATION_AREA;
    if (found & cardlib::kSongIndexDiffers) *areas |= ZOL_VERIFY_SONG_INDEX;
    if (found & cardlib::kHeaderBlockDiffers) *areas |= ZOL_VERIFY_HEADER_BLOCK;
  }
  return 1;
}

}  // extern "C"
