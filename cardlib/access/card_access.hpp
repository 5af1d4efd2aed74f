#pragma once
// The card library's side of the dock's device control interface: open and close a dock, move
// byte ranges of the card, download one song into its block, read the card's registers, ask for
// the card connection and end it, read the watch status. Everything reaches the dock through
// the platform's device calls on the device state's handle, whichever transport answers them.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "cardlib/access/device_state.hpp"
#include "cardlib/layout/card_registers.hpp"
#include "cardlib/layout/song_record.hpp"
#include "dock/interface/records.hpp"
#include "platform/window_messages.hpp"

namespace cardlib {

// Transfer status of a song download.
inline constexpr uint32_t kTransferOk = 0;
inline constexpr uint32_t kTransferNotOpen = 0xC0000001;       // the dock was not open
inline constexpr uint32_t kTransferNoSourceFile = 0xC0000002;  // the song's file cannot be opened
inline constexpr uint32_t kTransferFailed = 0xC0000004;        // refused, failed, or the watch or dock left

// The last error of an interface entry that could not be kept for want of memory.
inline constexpr uint32_t kNoMemoryError = 0xC0000017;

// Private message of the download dialog: wParam 0 sets the progress range (lParam, in 8 KB
// units), any other wParam the position.
inline constexpr uint32_t WM_TRANSFER_PROGRESS = platform::WM_USER + 103;
static_assert(WM_TRANSFER_PROGRESS == 1127);

// Timing of the dock conversation (ms).
inline constexpr uint32_t kEmptyTransferWaitMs = 20;   // after a read or write that moved nothing
inline constexpr uint32_t kRangePollWaitMs = 300;      // between status polls after a range
inline constexpr uint32_t kSongPollWaitMs = 100;       // between status polls after a song
inline constexpr uint32_t kAbortSettleMs = 500;        // after aborting a song download
inline constexpr uint32_t kConnectRetryWaitMs = 500;   // after a refused connect request
inline constexpr uint32_t kStatusPolls = 10;
inline constexpr uint32_t kConnectAttempts = 11;
inline constexpr uint32_t kSongChunkSize = 2048;
inline constexpr uint32_t kChunksPerProgressUnit = 4;  // 8 KB

// Opens the dock's device path with the unit suffix and reads its alternate setting. False when
// the dock is already open (the open handle is kept) or cannot be opened.
bool OpenDevice(DeviceState& state);
// Closes the handle; dock-present 0. Safe to call from the status monitor and the caller's thread.
void CloseDevice(DeviceState& state);
// Reads the dock's interface list and the interfaces' names into the state (dock open).
void ReadInterfaceList(DeviceState& state);

// Writes or reads all of `buffer` with as many calls as the transport needs; `moved` receives the
// bytes moved. False when the connected flag is clear, a call fails, or a call moves nothing
// after the connected flag has been cleared.
bool RawWrite(DeviceState& state, std::span<const uint8_t> buffer, uint32_t* moved);
bool RawRead(DeviceState& state, std::span<uint8_t> buffer, uint32_t* moved);

// Polls the watch status until the card is ready: false when it shows no watch or an error;
// after ten polls the answer of the last status request decides.
bool WaitCardReady(DeviceState& state);
// A byte range of the card through the read or write condition, then WaitCardReady. ERROR_READ_FAULT
// or ERROR_WRITE_FAULT when the dock is not open.
bool ReadCardRange(DeviceState& state, uint32_t address, std::span<uint8_t> buffer, uint32_t* moved);
bool WriteCardRange(DeviceState& state, uint32_t address, std::span<const uint8_t> buffer, uint32_t* moved);

// The download dialog as a song download sees it: where progress goes and the user's cancel.
struct SongDownloadDialog {
  WindowHandle window = 0;
  std::atomic<uint32_t> cancel_flag{0};
};

// Writes a song's bytes (substitute header, then the file from its audio offset) into the block at
// `start` in 2048-byte chunks, posting progress to the dialog every 8 KB and stopping at its
// cancel flag. True when the song is on the card; otherwise false with the transfer status set
// (a cancel alone leaves it 0). With `sent`, every byte written (filler included) is kept there
// too, so that the block can be read back against exactly what went out.
bool WriteSongData(DeviceState& state, uint32_t start, const SongRecord& song, SongDownloadDialog& dialog,
                   std::vector<uint8_t>* sent = nullptr);

enum class ReadBack { Same, Differs, Unreadable, Cancelled };
inline constexpr uint32_t kReadBackPieceSize = 64 * 1024;  // one read range each; a multiple of 512
// Reads `expected.size()` bytes from `start` back in ranges of kReadBackPieceSize and compares
// them with `expected`, stopping at the first difference or at the cancel flag between ranges.
ReadBack ReadBackRange(DeviceState& state, uint32_t start, std::span<const uint8_t> expected,
                       const std::atomic<uint32_t>& cancel_flag);

// The card's CID as the dock reads it; ERROR_READ_FAULT when the dock is not open.
bool ReadCID(DeviceState& state, std::span<uint8_t, kCidSize> cid);
// The card's capacity in bytes from its CSD; 0 on failure (ERROR_READ_FAULT when not open).
uint32_t ReadCardCapacity(DeviceState& state);
// Asks the dock to connect the card, up to 11 times 500 ms apart: true when the first request
// that went through was accepted.
bool RequestConnect(DeviceState& state);
// Clears the connected flag and ends the card connection; false when the dock is not open.
bool Disconnect(DeviceState& state);
// The watch status, straight from the device handle.
bool GetWatchStatus(DeviceState& state, std::span<uint8_t, dock::WatchStatus::kSize> status);
// Asks the dock for another alternate setting and keeps the one it answers with.
bool SelectAlternateSetting(DeviceState& state, uint32_t setting);
// The stored alternate setting, without asking the dock.
uint32_t GetAlternateSetting(const DeviceState& state);

// Single steps on the device handle for the raw card access exports.
bool SetWriteCondition(DeviceState& state, uint32_t address, uint32_t length);  // no output buffer
bool SetReadCondition(DeviceState& state, uint32_t address, uint32_t length);   // 16 bytes in and out
bool AbortTransfer(DeviceState& state);

}  // namespace cardlib
