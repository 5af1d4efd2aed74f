#pragma once
// The dock state machine shared by both transports: the kernel-driver model keeps present and
// connected flags from its status reads; the user-space transport keeps a connect-armed flag
// and only reports a connection it asked for.
#include <cstdint>
#include <optional>

namespace dock {

enum class DockState : int32_t {
  NotStarted = 0,      // driver: device not configured
  NoWatch = 1,
  WatchPresent = 2,    // card not connected
  Connected = 3,
  WriteAnnounced = 4,  // driver: write condition accepted
  ReadAnnounced = 5,   // driver: read condition accepted
};

enum class DockTransport { Driver, Shim };

struct DockMachine {
  DockState state = DockState::NoWatch;
  bool present = false;        // driver only
  bool connected = false;      // driver only
  bool connect_armed = false;  // shim only
  bool operator==(const DockMachine&) const = default;
};

struct DockStep {
  DockMachine after;
  std::optional<int> event;          // DOCK_EVENT_* slot to signal, at most one per report
  bool wake_status_waiter = false;   // driver: the watch left while a status request waits
};

// Runs the three rules on the flags byte of one interrupt report (or, for the shim's connection
// watch, of one status read). Each rule sees the state left by the one before; the last rule
// that applied chooses the event.
DockStep ApplyDockReport(const DockMachine& before, uint8_t flags, DockTransport transport);

// The other happenings that move the state.
enum class DockInput {
  Started,         // driver: device started (0); shim: library loaded (1)
  Configured,      // driver: device configured (1)
  Opened,          // driver: a channel was opened (1)
  RegisterEvents,  // shim: 1 and disarmed, then 2 when the seed status shows a watch
  WriteCondition,  // driver: accepted write condition (4)
  ReadCondition,   // driver: accepted read condition (5)
  Connect,         // both: 2 before the dock is asked; shim arms
  Disconnect,      // driver: 2 after success with a watch present; shim: 2 unless 1
  Abort,           // driver: 3 or 2 when a watch is present
  StatusRead,      // driver: records present and connected, settles 4 and 5
  Stopped,         // driver: device stopped or removed (0), present and connected cleared
};

// `succeeded` is the request's result where the rule depends on it; `status_flags` the flags
// byte of a status read (StatusRead, and the shim's registration seed) when bytes came back.
DockMachine ApplyDockInput(const DockMachine& before, DockInput input, DockTransport transport,
                           bool succeeded = true, std::optional<uint8_t> status_flags = std::nullopt);

}  // namespace dock
