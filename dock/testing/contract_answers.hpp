#pragma once
// Where the transports answer the device contract differently, as data: one row per transport,
// read by the shared cases of the device contract suite. Every case runs on every transport;
// a difference is declared here once and nowhere else (not in the build files, not in a case).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"

namespace dock::contract {

struct ContractAnswers {
  // A device path of the transport's own form, for opens when no dock is there.
  const char* device_path;
  // The one entry of the interface list; its name string is read back through the string request.
  InterfaceEntry interface_entry;
  // Codes outside the card library's requests that the transport serves; the others fail as
  // ERROR_INVALID_FUNCTION without USB traffic.
  std::span<const uint32_t> served_codes;
  // A connect the dock refuses while the watch is connected: answered from the status (1), or
  // failed like any refused connect.
  bool connect_falls_back_on_status;
  // What a watch taken out right after a registration that found it in the dock signals: the
  // user-space transport seeds its state from the status; the driver's new channel starts with
  // no watch, so the removal is no change to it.
  std::optional<int> removal_after_registration;
  // The driver passes on every report that reaches the channel after its registration, also one
  // the dock sent before it and still on its way through the USB layer (a watch put back while
  // the dock was closed): it attaches the watch then.
  bool late_report_attaches;
  // The transport polls the status while it waits for a connection, so a connection the dock
  // does not report is noticed.
  bool watches_for_connection;
  // The transport can block every write to the card (ERROR_WRITE_PROTECT, nothing on the USB).
  bool has_read_only_mode;
  // A write returns when the dock has taken all of it; otherwise at once with what fits in the
  // transport's queue, and the write after an unplug fails.
  bool write_waits_for_the_dock;
};

inline constexpr std::array<uint32_t, 0> kZolpipeServes{};
inline constexpr ContractAnswers kZolpipeAnswers{
    .device_path = "\\\\.\\ZOLPIPE",
    .interface_entry = {0x00, 0x00, 0xFF, 0x03},
    .served_codes = kZolpipeServes,
    .connect_falls_back_on_status = true,
    .removal_after_registration = DOCK_EVENT_WATCH_REMOVED,
    .late_report_attaches = false,
    .watches_for_connection = true,
    .has_read_only_mode = true,
    .write_waits_for_the_dock = true,
};

inline constexpr std::array<uint32_t, 1> kZolDockServes{IOCTL_DOCK_GET_DEVICE_DESCRIPTOR};
inline constexpr ContractAnswers kZolDockAnswers{
    .device_path = "\\\\.\\USBIPORT0",
    .interface_entry = {0x00, 0x00, 0xFF, 0x00},
    .served_codes = kZolDockServes,
    .connect_falls_back_on_status = false,
    .removal_after_registration = std::nullopt,
    .late_report_attaches = true,
    .watches_for_connection = false,
    .has_read_only_mode = false,
    .write_waits_for_the_dock = false,
};

}  // namespace dock::contract
