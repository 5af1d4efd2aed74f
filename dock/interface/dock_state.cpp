/*
 * Works out the dock's next state from reports sent by the device and from requests made by the
 * host. Both functions change a copy and return it, so the caller has to store the result. With
 * the driver transport, the present and connected flags are kept beside the state; the other
 * transport instead uses `connect_armed` to decide whether a connected report counts.
 */
#include "dock/interface/dock_state.hpp"

#include "dock/interface/records.hpp"

namespace dock {

DockStep ApplyDockReport(const DockMachine& before, uint8_t flags, DockTransport transport) {
  DockStep step{before, std::nullopt, false};
  DockMachine& m = step.after;
  const bool driver = transport == DockTransport::Driver;
  if ((flags & WATCH_PRESENT) != 0 && m.state == DockState::NoWatch) {
    m.state = DockState::WatchPresent;
    if (driver) m.present = true;
    step.event = DOCK_EVENT_WATCH_ATTACHED;
  }
  // Runs after the attach check on purpose: one report with both flags takes NoWatch through
  // WatchPresent to Connected, and only the connected event is returned. Without the driver and
  // with no connect request made, it stops at WatchPresent.
  if ((flags & WATCH_CONNECTED) != 0 && m.state == DockState::WatchPresent && (driver || m.connect_armed)) {
    m.state = DockState::Connected;
    if (driver) m.connected = true;
    step.event = DOCK_EVENT_CONNECTED;
  }
  // Comes last, so a report without the present flag ends in NoWatch whatever the other flag says.
  if ((flags & WATCH_PRESENT) == 0 && m.state != DockState::NoWatch) {
    if (driver) {
      m.present = false;
      m.connected = false;
      step.wake_status_waiter = true;
    }
    m.state = DockState::NoWatch;
    step.event = DOCK_EVENT_WATCH_REMOVED;
  }
  return step;
}

DockMachine ApplyDockInput(const DockMachine& before, DockInput input, DockTransport transport, bool succeeded,
                           std::optional<uint8_t> status_flags) {
  DockMachine m = before;
  const bool driver = transport == DockTransport::Driver;
  switch (input) {
    case DockInput::Started:
      m.state = driver ? DockState::NotStarted : DockState::NoWatch;
      break;
    case DockInput::Configured:
    case DockInput::Opened:
      if (driver) m.state = DockState::NoWatch;
      break;
    case DockInput::RegisterEvents:
      if (!driver) {
        m.state = DockState::NoWatch;
        m.connect_armed = false;
        // A watch that is already docked is picked up from the status here, without an attached
        // event.
        if (status_flags && (*status_flags & WATCH_PRESENT) != 0) m.state = DockState::WatchPresent;
      }
      break;
    case DockInput::WriteCondition:
      if (driver && succeeded) m.state = DockState::WriteAnnounced;
      break;
    case DockInput::ReadCondition:
      if (driver && succeeded) m.state = DockState::ReadAnnounced;
      break;
    case DockInput::Connect:
      // Set whether or not the request succeeded; a later report moves it on to Connected.
      m.state = DockState::WatchPresent;
      if (!driver) m.connect_armed = true;
      break;
    case DockInput::Disconnect:
      if (driver) {
        if (succeeded && m.present) m.state = DockState::WatchPresent;
      } else if (m.state != DockState::NoWatch) {
        m.state = DockState::WatchPresent;
      }
      break;
    case DockInput::Abort:
      // Drops an announced read or write and goes back to the state the kept flags describe.
      if (driver && m.present) m.state = m.connected ? DockState::Connected : DockState::WatchPresent;
      break;
    case DockInput::StatusRead:
      if (driver && status_flags) {
        if ((*status_flags & WATCH_PRESENT) != 0) {
          m.present = true;
          m.connected = (*status_flags & WATCH_CONNECTED) != 0;
          // A status read with the watch present ends an announced transfer; other states stay as
          // they are.
          if (m.state == DockState::WriteAnnounced || m.state == DockState::ReadAnnounced)
            m.state = m.connected ? DockState::Connected : DockState::WatchPresent;
        } else {
          // The state is left alone, so the next report without a watch still returns the removed
          // event.
          m.present = false;
          m.connected = false;
        }
      }
      break;
    case DockInput::Stopped:
      if (driver) {
        // A stopped or removed device has no watch to speak of; a later start must not find
        // the flags of the last status read still standing.
        m.state = DockState::NotStarted;
        m.present = false;
        m.connected = false;
      }
      break;
  }
  return m;
}

}  // namespace dock
