#include "cardlib/access/card_access.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <iterator>
#include <new>
#include <vector>

#include "platform/byte_order.hpp"
#include "platform/utf8_path.hpp"
#include "dock/interface/dock_channel.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/last_error.hpp"
#include "platform/read_only_file.hpp"
#include "platform/song_cache.hpp"
#include "platform/window_messages.hpp"

namespace cardlib {
namespace {

bool Request(DeviceState& state, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
             uint32_t* returned = nullptr) {
  uint32_t count = 0;
  const bool ok = platform::DeviceIoControl(state.device.load(), code, in, out, &count);
  if (returned != nullptr) *returned = count;
  return ok;
}

bool Refuse(uint32_t error) {
  platform::SetLastError(error);
  return false;
}

// The name of a raw string descriptor: the low byte of each UTF-16 character after the two-byte
// header, as many as its length byte says and the answer holds.
std::string DescriptorName(std::span<const uint8_t> raw) {
  if (raw.size() < 2 || raw[0] < 2) return {};
  const size_t said = (raw[0] - 2u) / 2u;
  const size_t held = (raw.size() - 2u) / 2u;
  const size_t n = std::min({said, held, kInterfaceNameSize - 1});
  std::string name;
  for (size_t i = 0; i < n; ++i) name.push_back(static_cast<char>(raw[2 + 2 * i]));
  return name;
}

template <typename Call>
bool Transfer(DeviceState& state, size_t size, uint32_t* moved, Call call) {
  if (moved != nullptr) *moved = 0;
  if (state.connected_flag.load() == 0) return false;
  size_t done = 0;
  while (done < size) {
    uint32_t k = 0;
    if (!call(done, &k)) return false;
    if (k > 0) {
      done += std::min<size_t>(k, size - done);
      if (moved != nullptr) *moved = static_cast<uint32_t>(done);
      continue;
    }
    // Re-read between calls: a watch taken out meanwhile ends the loop.
    if (state.connected_flag.load() == 0) return false;
    platform::Sleep(kEmptyTransferWaitMs);
  }
  return true;
}

bool SendCondition(DeviceState& state, uint32_t code, uint32_t address, uint32_t length, bool with_output) {
  const auto condition = dock::TransferCondition::ForRange(address, length).Encode();
  std::array<uint8_t, dock::TransferCondition::kSize> out{};
  return Request(state, code, condition, with_output ? std::span<uint8_t>(out) : std::span<uint8_t>());
}

bool StatusRequest(DeviceState& state, std::array<uint8_t, dock::WatchStatus::kSize>& status) {
  const std::array<uint8_t, dock::WatchStatus::kSize> in{};
  status = {};
  return Request(state, dock::IOCTL_DOCK_GET_WATCH_STATUS, in, status);
}

void Progress(const SongDownloadDialog& dialog, uint32_t wparam, uint32_t lparam) {
  if (dialog.window != 0) platform::PostMessage(dialog.window, WM_TRANSFER_PROGRESS, wparam, lparam);
}

constexpr size_t kSongReadAhead = 64 * 1024;

// A song's positions come every 8 KB: over the bus every 8 ms, from a fast dock thousands of
// times a second. Each is posted, quietly: a dialog busy showing them gathers the next ones for
// a few milliseconds instead of being woken for each.
void Position(const SongDownloadDialog& dialog, uint32_t position) {
  if (dialog.window != 0) platform::PostMessageQuietly(dialog.window, WM_TRANSFER_PROGRESS, 1, position);
}

}  // namespace

bool OpenDevice(DeviceState& state) {
  if (state.dock_present.load() == 1) return false;
  const platform::DeviceHandle handle = platform::CreateFileA(state.DevicePath() + dock::kUnitSuffix);
  if (handle == platform::INVALID_HANDLE_VALUE) {
    state.dock_present = 0;
    return false;
  }
  state.device = handle;
  state.dock_present = 1;
  std::array<uint8_t, 4> in{}, out{};
  uint32_t n = 0;
  if (Request(state, dock::IOCTL_DOCK_GET_ALT_SETTING, in, out, &n)) state.alternate_setting = zolaria::LoadLe32(out, 0);
  return true;
}

void CloseDevice(DeviceState& state) {
  state.dock_present = 0;
  // The monitor and the caller may both close; only one of them gets the handle.
  const platform::DeviceHandle handle = state.device.exchange(platform::INVALID_HANDLE_VALUE);
  if (handle != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(handle);
}

void ReadInterfaceList(DeviceState& state) {
  state.interfaces.clear();
  std::array<uint8_t, 16> in{}, list{};
  uint32_t n = 0;
  if (!Request(state, dock::IOCTL_DOCK_GET_INTERFACE_LIST, in, list, &n) || n < dock::InterfaceEntry::kSize) return;
  const size_t entries = std::min<size_t>(n, list.size()) / dock::InterfaceEntry::kSize;
  for (size_t i = 0; i < entries; ++i) {
    const auto bytes = std::span<const uint8_t>(list).subspan(i * dock::InterfaceEntry::kSize);
    DockInterface interface{*dock::InterfaceEntry::Decode(bytes), {}};
    if (interface.entry.name_string != 0) {
      std::array<uint8_t, 128> raw{};
      zolaria::StoreLe16(raw, 0, interface.entry.name_string);
      const std::array<uint8_t, 128> index = raw;
      uint32_t got = 0;
      if (Request(state, dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR, index, raw, &got))
        interface.name = DescriptorName(std::span<const uint8_t>(raw).first(std::min<size_t>(got, raw.size())));
    }
    try {
      state.interfaces.push_back(std::move(interface));
    } catch (const std::bad_alloc&) {
      platform::SetLastError(kNoMemoryError);
    }
  }
}

bool RawWrite(DeviceState& state, std::span<const uint8_t> buffer, uint32_t* moved) {
  return Transfer(state, buffer.size(), moved, [&](size_t done, uint32_t* k) {
    return platform::WriteFile(state.device.load(), buffer.subspan(done), k);
  });
}

bool RawRead(DeviceState& state, std::span<uint8_t> buffer, uint32_t* moved) {
  return Transfer(state, buffer.size(), moved, [&](size_t done, uint32_t* k) {
    return platform::ReadFile(state.device.load(), buffer.subspan(done), k);
  });
}

bool WaitCardReady(DeviceState& state) {
  bool last = false;
  for (uint32_t poll = 1; poll <= kStatusPolls; ++poll) {
    std::array<uint8_t, dock::WatchStatus::kSize> status{};
    last = StatusRequest(state, status);
    if (last) {
      if (status[0] == 0 || (status[2] & dock::CARD_ERROR) != 0) return false;
      if (status[1] == dock::CARD_STATE_READY) return true;
    }
    if (poll < kStatusPolls) platform::Sleep(kRangePollWaitMs);
  }
  return last;
}

bool ReadCardRange(DeviceState& state, uint32_t address, std::span<uint8_t> buffer, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (state.dock_present.load() == 0) return Refuse(platform::ERROR_READ_FAULT);
  const auto length = static_cast<uint32_t>(buffer.size());
  if (!SendCondition(state, dock::IOCTL_DOCK_SET_READ_CONDITION, address, length, true)) return false;
  if (!RawRead(state, buffer, moved)) return false;
  return WaitCardReady(state);
}

bool WriteCardRange(DeviceState& state, uint32_t address, std::span<const uint8_t> buffer, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (state.dock_present.load() == 0) return Refuse(platform::ERROR_WRITE_FAULT);
  const auto length = static_cast<uint32_t>(buffer.size());
  if (!SendCondition(state, dock::IOCTL_DOCK_SET_WRITE_CONDITION, address, length, true)) return false;
  if (!RawWrite(state, buffer, moved)) return false;
  return WaitCardReady(state);
}

bool WriteSongData(DeviceState& state, uint32_t start, const SongRecord& song, SongDownloadDialog& dialog,
                   std::vector<uint8_t>* sent) {
  state.download_dialog_window = dialog.window;
  state.transfer_status = kTransferOk;
  const uint32_t block = SongBlockLength(song);
  if (state.dock_present.load() == 0) {
    state.transfer_status = kTransferNotOpen;
    return false;
  }
  const char* end = std::find(std::begin(song.source_path), std::end(song.source_path), '\0');
  const std::string source(song.source_path, end);
  // A transcoded song's source is the owner's own file; its bytes are in the copy made of it.
  const std::filesystem::path bytes_path = platform::SongBytesPath(platform::PathFromUtf8(source), song.file_size, song.bit_rate);
  const std::string path = bytes_path.string();
  // Opened without blocking (a FIFO put in the file's place would hang here for good), and taken
  // only while it is still the regular file the song's record was made from: of its size, and of
  // its time where the song's bytes are its source's own (a copy's time tells its last use).
  state.source_problem.clear();
  platform::ReadOnlyFile file(path);
  const auto file_status = file.is_open() ? file.Status() : std::nullopt;
  if (!file.is_open() || !file_status) {
    state.source_problem = "\"" + path + "\" cannot be opened any more.";
  } else if (!file_status->regular) {
    state.source_problem = "\"" + path + "\" is no longer a regular file (a pipe, a device or a folder is there now).";
  } else if (file_status->size != song.file_size) {
    state.source_problem = "\"" + path + "\" has changed since it was analysed: " + std::to_string(song.file_size) +
                           " bytes then, " + std::to_string(file_status->size) + " now.";
  } else if (path == source && song.file_time != 0 && static_cast<uint32_t>(file_status->modified) != song.file_time) {
    state.source_problem = "\"" + path + "\" was modified since it was analysed.";
  }
  if (!state.source_problem.empty()) {
    state.transfer_status = kTransferNoSourceFile;
    return false;
  }
  // Read ahead in pieces much larger than a chunk: a read from the file for each 8 KB would cost
  // more than the fast dock's whole transfer of it.
  std::vector<uint8_t> read_ahead(kSongReadAhead);
  size_t ahead_at = 0, ahead_end = 0;
  uint64_t offset = song.audio_offset;
  const auto read = [&](uint8_t* into, uint32_t want) -> uint32_t {
    uint32_t got = 0;
    while (got < want) {
      if (ahead_at == ahead_end) {
        ahead_at = 0;
        ahead_end = file.ReadAt(offset, read_ahead).bytes;
        offset += ahead_end;
        if (ahead_end == 0) break;
      }
      const size_t n = std::min<size_t>(want - got, ahead_end - ahead_at);
      std::copy_n(read_ahead.begin() + static_cast<std::ptrdiff_t>(ahead_at), n, into + got);
      ahead_at += n;
      got += static_cast<uint32_t>(n);
    }
    return got;
  };
  Progress(dialog, 0, block / (kSongChunkSize * kChunksPerProgressUnit));
  Progress(dialog, 1, 0);

  if (!SendCondition(state, dock::IOCTL_DOCK_SET_WRITE_CONDITION, start, block, true)) {
    state.transfer_status = kTransferFailed;
    return false;
  }

  // The condition announced exactly the recorded bytes: a file that has grown since is cut
  // there, so the block after this one is never written; one that has shrunk fails the song.
  if (sent != nullptr) sent->reserve(sent->size() + block);
  std::array<uint8_t, kSongChunkSize> chunk{};
  uint32_t header = SubstituteHeaderBytes(song);
  std::copy_n(song.substitute_header, header, chunk.begin());
  uint32_t file_left = SongFileBytes(song);
  uint32_t chunks = 0, units = 0;
  bool last_ok = true;
  while (dialog.cancel_flag.load() == 0 && file_left > 0) {
    const uint32_t want = std::min(kSongChunkSize - header, file_left);
    const uint32_t got = read(chunk.data() + header, want);
    file_left -= got;
    const uint32_t send = (header + got + 511) / 512 * 512;
    if (got < want) {
      state.source_problem = "\"" + path + "\" ended " + std::to_string(file_left) +
                             " bytes short of what was analysed while it was being written.";
      last_ok = false;
      break;
    }
    if (!RawWrite(state, std::span<const uint8_t>(chunk).first(send), nullptr)) {
      state.transfer_status = kTransferFailed;
      last_ok = false;
      break;
    }
    if (sent != nullptr) sent->insert(sent->end(), chunk.begin(), chunk.begin() + send);
    if (++chunks == kChunksPerProgressUnit) {
      Position(dialog, ++units);
      chunks = 0;
    }
    header = 0;
  }
  if (dialog.cancel_flag.load() != 0 || !last_ok) {
    last_ok = AbortTransfer(state);
    platform::Sleep(kAbortSettleMs);
  }
  // After the user's cancel the dock marks the aborted transfer as failed; that mark is the
  // cancel's own doing, not a failure of the song.
  const bool cancelled = dialog.cancel_flag.load() != 0;
  if (last_ok) {
    for (uint32_t poll = 1; poll <= kStatusPolls; ++poll) {
      std::array<uint8_t, dock::WatchStatus::kSize> status{};
      if (!StatusRequest(state, status) || status[0] == 0 || (status[2] != 0 && !cancelled)) {
        state.transfer_status = kTransferFailed;
        break;
      }
      if (status[1] == dock::CARD_STATE_READY) break;
      if (poll < kStatusPolls) platform::Sleep(kSongPollWaitMs);
    }
  } else {
    state.transfer_status = kTransferFailed;
  }
  if (!state.source_problem.empty()) state.transfer_status = kTransferNoSourceFile;
  return dialog.cancel_flag.load() == 0 && state.transfer_status.load() == kTransferOk;
}

ReadBack ReadBackRange(DeviceState& state, uint32_t start, std::span<const uint8_t> expected,
                       const std::atomic<uint32_t>& cancel_flag) {
  std::vector<uint8_t> piece;
  for (size_t done = 0; done < expected.size();) {
    if (cancel_flag.load() != 0) return ReadBack::Cancelled;
    const size_t n = std::min<size_t>(kReadBackPieceSize, expected.size() - done);
    piece.assign(n, 0);
    if (!ReadCardRange(state, start + static_cast<uint32_t>(done), piece, nullptr)) return ReadBack::Unreadable;
    if (!std::equal(piece.begin(), piece.end(), expected.begin() + static_cast<std::ptrdiff_t>(done)))
      return ReadBack::Differs;
    done += n;
  }
  return ReadBack::Same;
}

bool ReadCID(DeviceState& state, std::span<uint8_t, kCidSize> cid) {
  if (state.dock_present.load() == 0) return Refuse(platform::ERROR_READ_FAULT);
  std::array<uint8_t, kCidSize> in{};
  std::copy(cid.begin(), cid.end(), in.begin());
  return Request(state, dock::IOCTL_DOCK_GET_CID, in, cid);
}

uint32_t ReadCardCapacity(DeviceState& state) {
  if (state.dock_present.load() == 0) {
    platform::SetLastError(platform::ERROR_READ_FAULT);
    return 0;
  }
  std::array<uint8_t, kCsdSize> in{}, csd{};
  uint32_t n = 0;
  // A short answer is not a CSD; its missing bytes would read as a tiny card.
  if (!Request(state, dock::IOCTL_DOCK_GET_CSD, in, csd, &n) || n < kCsdSize) return 0;
  return DecodeCsdCapacity(csd);
}

bool RequestConnect(DeviceState& state) {
  if (state.dock_present.load() == 0) return false;
  for (uint32_t attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    std::array<uint8_t, 1> in{}, answer{};
    if (Request(state, dock::IOCTL_DOCK_CONNECT, in, answer)) return answer[0] != 0;
    if (attempt < kConnectAttempts) platform::Sleep(kConnectRetryWaitMs);
  }
  return false;
}

bool Disconnect(DeviceState& state) {
  if (state.dock_present.load() == 0) return false;
  state.connected_flag = 0;
  return Request(state, dock::IOCTL_DOCK_DISCONNECT, {}, {});
}

bool GetWatchStatus(DeviceState& state, std::span<uint8_t, dock::WatchStatus::kSize> status) {
  return Request(state, dock::IOCTL_DOCK_GET_WATCH_STATUS, {}, status);
}

bool SelectAlternateSetting(DeviceState& state, uint32_t setting) {
  std::array<uint8_t, 4> in{}, out{};
  zolaria::StoreLe32(in, 0, setting);
  if (!Request(state, dock::IOCTL_DOCK_SELECT_ALT_SETTING, in, out)) return false;
  state.alternate_setting = zolaria::LoadLe32(out, 0);
  return true;
}

uint32_t GetAlternateSetting(const DeviceState& state) { return state.alternate_setting.load(); }

bool SetWriteCondition(DeviceState& state, uint32_t address, uint32_t length) {
  return SendCondition(state, dock::IOCTL_DOCK_SET_WRITE_CONDITION, address, length, false);
}

bool SetReadCondition(DeviceState& state, uint32_t address, uint32_t length) {
  return SendCondition(state, dock::IOCTL_DOCK_SET_READ_CONDITION, address, length, true);
}

bool AbortTransfer(DeviceState& state) { return Request(state, dock::IOCTL_DOCK_ABORT_TRANSFER, {}, {}); }

}  // namespace cardlib
