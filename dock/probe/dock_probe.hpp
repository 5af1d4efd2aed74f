#pragma once
// What an open dock channel tells of the dock, the watch and the card: the requests a first
// look at a dock makes, in the card library's order, with every answer kept apart from a
// refusal. Only asks; nothing is connected, written or changed.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dock/interface/dock_channel.hpp"
#include "dock/interface/records.hpp"

namespace dock {

// One request's outcome: the bytes the dock returned, or the last-error code of its refusal.
struct ProbeAnswer {
  bool asked = false;
  bool refused = false;
  uint32_t error = 0;          // the refusal's last-error code
  std::vector<uint8_t> bytes;  // as many as the transport said it returned
  bool answered() const { return asked && !refused; }
};

struct DockProbe {
  ProbeAnswer interface_list;
  std::optional<InterfaceEntry> interface_entry;  // the first listed interface
  ProbeAnswer interface_name;                     // its raw string descriptor; not asked without one
  ProbeAnswer status;
  std::optional<WatchStatus> watch_status;  // from a whole four-byte answer
  ProbeAnswer cid;
  ProbeAnswer csd;
  std::optional<std::array<uint8_t, 16>> cid_register;  // from whole sixteen-byte answers
  std::optional<std::array<uint8_t, 16>> csd_register;

  // The dock said no watch sits in it: the card registers cannot be had.
  bool dock_empty() const { return watch_status && !watch_status->present(); }
};

DockProbe ProbeDock(DockChannel& channel);

}  // namespace dock
