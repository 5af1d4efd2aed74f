#pragma once
// One dock as the card library keeps it (the device state) and as the application sees it (the
// interface record). The device state is shared by the caller's thread, the dock's status
// monitor and a download thread; every field one of them writes while another reads is a
// single 32-bit atomic value.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dock/interface/records.hpp"
#include "platform/device_calls.hpp"
#include "platform/event.hpp"
#include "platform/window_messages.hpp"

namespace cardlib {

using WindowHandle = platform::WindowHandle;  // 0 names no window

inline constexpr size_t kInterfaceNameSize = 128;  // 127 characters and the NUL
inline constexpr size_t kClassDescriptionSize = 128;
// Time a stopped monitor gets to wake, see the empty main window field and end.
inline constexpr uint32_t kMonitorWakeWaitMs = 30;

// One interface of the dock: its list entry and the name from its string descriptor.
struct DockInterface {
  dock::InterfaceEntry entry;
  std::string name;  // at most 127 characters, empty when the interface has none
};

// The status monitor's part of a device state: its thread and the four events it registers.
// The events are published under the lock, so that a stop racing the monitor's start-up either
// finds them or is seen by the monitor before it waits.
struct MonitorThread {
  // Wakes a running thread through slot 0, waits for it to end, then closes the events. The
  // thread ends on that wake-up only when the main window field is already empty.
  void Stop();

  std::mutex lock;
  std::array<std::shared_ptr<platform::Event>, dock::kDockEventSlots> events;  // empty until created
  std::thread thread;
  std::atomic<bool> running{false};    // the thread has not ended yet
  std::atomic<bool> listening{false};  // the dock has taken the events and the thread waits on them
};

struct DeviceState {
  DeviceState() = default;
  // A monitor still running is stopped first; the device is left as it is.
  ~DeviceState();
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;

  MonitorThread monitor;  // the DockEventSet and the monitor thread

  std::atomic<WindowHandle> main_window{0};               // given to NotifyEvent
  std::atomic<WindowHandle> connection_dialog_window{0};  // while the connection dialog is open
  std::atomic<WindowHandle> download_dialog_window{0};    // while a song's data are written
  std::atomic<uint32_t> transfer_status{0};
  // What was wrong with the song's file when the status says kTransferNoSourceFile, naming it;
  // written by the download thread, read once it has ended.
  std::string source_problem;
  std::atomic<uint32_t> connected_flag{0};
  std::atomic<uint32_t> link_flag{0};  // the application's; the monitor spares the main window while set

  std::vector<DockInterface> interfaces;  // read once by discovery
  std::vector<uint8_t> interface_detail;  // the device path starts at byte 4
  std::atomic<uint32_t> alternate_setting{0};
  uint32_t reserved = 0;
  std::atomic<platform::DeviceHandle> device{platform::INVALID_HANDLE_VALUE};
  std::atomic<uint32_t> dock_present{0};
  std::array<char, kClassDescriptionSize> class_description{};  // always empty

  // The device path held by the interface detail (empty when the detail holds none).
  std::string DevicePath() const;
};

// Where the device path starts inside the interface detail.
inline constexpr size_t kInterfaceDetailPathAt = 4;
// An interface detail holding `path`: first word 5, as the setup library's callers set it, then
// the path and its NUL.
std::vector<uint8_t> MakeInterfaceDetail(const std::string& path);

// What the application holds for one dock; an array of these is filled by the interface
// enumeration. 272 bytes where pointers are 32 bits; elsewhere its natural layout.
struct InterfaceRecord {
  char interface_name[kInterfaceNameSize];          // the current interface's name, NUL-terminated
  char class_description[kClassDescriptionSize];    // empty
  uint32_t interface_protocol;                      // byte 2 of the current interface entry
  uint32_t alternate_setting;
  uint32_t reserved;
  DeviceState* device_state;                        // the only field the library reads back
};
static_assert(offsetof(InterfaceRecord, interface_protocol) == 256);
static_assert(offsetof(InterfaceRecord, reserved) == 264);
static_assert(sizeof(void*) != 4 || sizeof(InterfaceRecord) == 272);
inline constexpr size_t kInterfaceRecordSize = sizeof(InterfaceRecord);

// The first interface whose alternate setting is the current one; null when none is.
const DockInterface* CurrentInterface(const DeviceState& state);
// Fills one interface record from a device state.
void FillInterfaceRecord(DeviceState& state, InterfaceRecord& record);

}  // namespace cardlib
