/*
 * Manages the life of a dock's state and translates between it and the forms outside callers use,
 * the interface detail and the interface record. Before a monitor is stopped its main window field
 * must be empty, or the join may not return. A filled record points back at the state and is valid
 * only while that state lives.
 */
#include "cardlib/access/device_state.hpp"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.hpp"
#include "platform/clock.hpp"

namespace cardlib {

void MonitorThread::Stop() {
  if (!thread.joinable()) return;
  if (running.load()) {
    {
      std::lock_guard guard(lock);
      // Slot 0 is still empty if the monitor has not created its events yet.
      if (events[0]) events[0]->Set();
    }
    platform::Sleep(kMonitorWakeWaitMs);
  }
  thread.join();
  std::lock_guard guard(lock);
  // Dropped only after the join, so the thread cannot lose events it still waits on.
  events = {};
}

DeviceState::~DeviceState() {
  main_window = 0;
  monitor.Stop();
}

std::string DeviceState::DevicePath() const {
  if (interface_detail.size() <= kInterfaceDetailPathAt) return {};
  const auto begin = interface_detail.begin() + kInterfaceDetailPathAt;
  return std::string(begin, std::find(begin, interface_detail.end(), uint8_t{0}));
}

std::vector<uint8_t> MakeInterfaceDetail(const std::string& path) {
  // The zero fill supplies the closing NUL: a path of 10 characters needs 4 + 10 + 1 = 15 bytes.
  std::vector<uint8_t> detail(kInterfaceDetailPathAt + path.size() + 1, 0);
  zolaria::StoreLe32(detail, 0, 5);
  std::memcpy(detail.data() + kInterfaceDetailPathAt, path.data(), path.size());
  return detail;
}

const DockInterface* CurrentInterface(const DeviceState& state) {
  const uint32_t setting = state.alternate_setting.load();
  for (const auto& interface : state.interfaces)
    if (interface.entry.alternate_setting == setting) return &interface;
  return nullptr;
}

void FillInterfaceRecord(DeviceState& state, InterfaceRecord& record) {
  std::memset(&record, 0, sizeof record);
  const DockInterface* current = CurrentInterface(state);
  if (current != nullptr) {
    // Leaves at least the last byte of the cleared field as the NUL.
    const size_t n = std::min(current->name.size(), kInterfaceNameSize - 1);
    std::memcpy(record.interface_name, current->name.data(), n);
    record.interface_protocol = current->entry.protocol;
  }
  std::memcpy(record.class_description, state.class_description.data(), kClassDescriptionSize);
  record.class_description[kClassDescriptionSize - 1] = '\0';
  record.alternate_setting = state.alternate_setting.load();
  record.reserved = state.reserved;
  record.device_state = &state;
}

}  // namespace cardlib
