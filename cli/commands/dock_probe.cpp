// zolaria dock probe [--json] [--connect]: what the card library sees of the dock, the watch and
// the card, the first thing to run when the dock does not seem to work. It goes through the card
// library's own access layer (discovery, open, watch status, CID, capacity from the CSD), so it
// checks exactly the path that downloads songs later; --connect also asks for the card connection
// through the connection dialog, as the song manager does, and ends it again.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cardlib/access/card_access.hpp"
#include "cardlib/access/discovery.hpp"
#include "cardlib/dialogs/connection_dialog.hpp"
#include "cardlib/dialogs/terminal/terminal_dialog_view.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "cli/command_registry.hpp"
#include "cli/hex_text.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "dock/bus/dock_service.hpp"
#include "dock/bus/no_dock_hint.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/interface/records.hpp"
#include "dock/shim/zolpipe_log.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"
#include "platform/window_messages.hpp"

namespace cli {
namespace {

struct Probe {
  std::string transport;  // the one that answered
  std::string path;      // as discovery hands it out
  std::string usb_path;  // the USB device behind it
  dock::DockIdentity identity;
  std::string interface_name;
  std::optional<dock::WatchStatus> status;
  std::optional<std::array<uint8_t, 16>> cid;
  std::optional<uint32_t> capacity;
  uint32_t cid_error = 0;       // the last-error code when the CID could not be read
  uint32_t capacity_error = 0;  // the same for the CSD
  std::optional<bool> connected;  // asked for with --connect
};

// Why a card register is missing, or nothing when it is there: an empty dock has no card to
// ask, a dock with a watch that refuses the request is another matter.
std::optional<std::string> RegisterProblem(const Probe& p, bool have, uint32_t error) {
  if (have) return std::nullopt;
  if (p.status && !p.status->present()) return std::string("no card: no watch in the dock");
  if (error != platform::ERROR_SUCCESS)
    return "the dock refused the request: " + std::string(platform::ErrorName(error));
  return std::string("the dock answered fewer than 16 bytes");
}

void PrintText(CommandContext& ctx, const Probe& p) {
  auto& out = ctx.out;
  out << "Dock found at " << p.path << "\n";
  out << "  Transport:      " << p.transport << "\n";
  out << "  USB device:     " << p.usb_path << "\n";
  out << "  Vendor/product: " << dock::DockIdText(p.identity) << "\n";
  out << "  Interface name: " << (p.interface_name.empty() ? "(none)" : Latin1ForTerminal(p.interface_name)) << "\n";
  if (p.status) {
    out << "  Watch status:   " << HexText(p.status->Encode(), HexCase::Upper, " ") << "\n";
    out << "  Watch present:  " << (p.status->present() ? "yes" : "no") << "\n";
  } else {
    out << "  Watch status:   (the dock did not answer)\n";
  }
  const auto cid_problem = RegisterProblem(p, p.cid.has_value(), p.cid_error);
  out << "  Card CID:       " << (cid_problem ? "(" + *cid_problem + ")" : HexText(*p.cid, HexCase::Upper, "")) << "\n";
  const auto csd_problem = RegisterProblem(p, p.capacity.has_value(), p.capacity_error);
  if (p.capacity)
    out << "  Card capacity:  " << *p.capacity << " bytes (" << *p.capacity / 1024 << " KB)\n";
  else
    out << "  Card capacity:  (" << *csd_problem << ")\n";
  if (p.connected)
    out << "  Card connect:   " << (*p.connected ? "yes (the dock reported the connection; ended again)" : "no") << "\n";
}

void PrintJson(CommandContext& ctx, const Probe& p) {
  char id[8];
  Json json;
  json["transport"] = p.transport;
  json["device_path"] = FileNameUtf8(p.path);
  json["usb_device"] = FileNameUtf8(p.usb_path);
  std::snprintf(id, sizeof id, "%04X", p.identity.vendor);
  json["vendor"] = id;
  std::snprintf(id, sizeof id, "%04X", p.identity.product);
  json["product"] = id;
  json["interface_name"] = Utf8FromLatin1(p.interface_name);
  json["watch_status"] = p.status ? Json(HexText(p.status->Encode(), HexCase::Upper, " ")) : Json();
  json["watch_present"] = p.status ? Json(p.status->present()) : Json();
  json["connected"] = p.connected ? Json(*p.connected) : Json();  // asked for with --connect only
  json["cid"] = p.cid ? Json(HexText(*p.cid, HexCase::Upper, "")) : Json();
  json["capacity"] = p.capacity ? Json(*p.capacity) : Json();
  // Why "cid" or "capacity" is null.
  const auto cid_problem = RegisterProblem(p, p.cid.has_value(), p.cid_error);
  const auto csd_problem = RegisterProblem(p, p.capacity.has_value(), p.capacity_error);
  json["cid_problem"] = cid_problem ? Json(*cid_problem) : Json();
  json["capacity_problem"] = csd_problem ? Json(*csd_problem) : Json();
  WriteJsonLine(ctx.out, json);
}

constexpr uint32_t kMonitorStartMs = 3000;

// The connection dialog as the song manager runs it: the status monitor reports the connection to
// it. Its line and any error box go to the error stream, so the probe's own output stays as it is.
bool ConnectOnce(CommandContext& ctx, cardlib::DeviceState& state) {
  platform::MessageWindow main([](const platform::Message&) {});
  cardlib::SetDialogViewFactory(cardlib::TerminalDialogViews(ctx.err, false));
  cardlib::NotifyStatusWindow(state, main.handle());
  // The dock reports only connections asked for after the monitor's registration.
  cardlib::WaitStatusMonitorListening(state, kMonitorStartMs);
  const bool connected = cardlib::ConnectWithDialog(state);
  if (connected) cardlib::Disconnect(state);
  cardlib::NotifyStatusWindow(state, 0);
  cardlib::SetDialogViewFactory(nullptr);
  return connected;
}

int RunDockProbe(CommandContext& ctx, bool as_json, bool connect) {
  const auto service = dock::bus::CurrentDockService();
  if (!service) return ctx.Fail("no dock service");
  const dock::bus::DockBus& bus = service->Bus();
  if (!bus.error.empty()) return ctx.Fail(bus.error);
  // The transport the run names answers: zolpipe, or the driver model.
  const bool driver = service->transport() == dock::bus::Transport::ZolDock;
  cardlib::DeviceList docks;
  const std::string id = dock::DockIdText(bus.identity);
  if (cardlib::SearchDocks(docks) == 0) {
    const auto hint = dock::bus::HintForNoDock(bus, "--dock emulator:IMAGE");
    ctx.Fail(hint.problem);
    ctx.err << hint.advice;
    return kExitFailure;
  }
  cardlib::DeviceState& state = *docks.states[0];
  if (!cardlib::OpenDevice(state)) {
    const std::string error = platform::ErrorName(platform::GetLastError());
    const auto hint = dock::bus::HintForNoDock(bus, "--dock emulator:IMAGE");
    ctx.Fail("the dock " + id + " is present but cannot be opened (" + error + ")" +
             (driver ? "" : "; zolpipe's log: " + dock::shim::DefaultLogFile().string()));
    if (hint.problem.find("no access rights") != std::string::npos) ctx.err << "  " << hint.problem << "\n";
    ctx.err << "  Without access rights: the udev rule " << dock::bus::kDockUdevRule
            << " gives them to the user at the seat; install it and plug the dock in again.\n";
    return kExitFailure;
  }
  Probe probe;
  probe.transport = dock::bus::TransportName(service->transport());
  probe.path = state.DevicePath();
  probe.usb_path = service->UsbDevicePath(probe.path);
  probe.identity = bus.identity;
  cardlib::InterfaceRecord record{};
  cardlib::FillInterfaceRecord(state, record);
  probe.interface_name = record.interface_name;

  std::array<uint8_t, dock::WatchStatus::kSize> status{};
  if (cardlib::GetWatchStatus(state, status)) probe.status = dock::WatchStatus::Decode(status);
  std::array<uint8_t, 16> cid{};
  platform::SetLastError(platform::ERROR_SUCCESS);
  if (cardlib::ReadCID(state, cid)) probe.cid = cid;
  else probe.cid_error = platform::GetLastError();
  platform::SetLastError(platform::ERROR_SUCCESS);
  if (const uint32_t capacity = cardlib::ReadCardCapacity(state); capacity != 0) probe.capacity = capacity;
  else probe.capacity_error = platform::GetLastError();
  if (connect) probe.connected = ConnectOnce(ctx, state);
  cardlib::ReleaseDocks(docks);

  if (as_json) PrintJson(ctx, probe);
  else PrintText(ctx, probe);
  // Asked to connect, a connection that failed is a failed probe.
  if (probe.connected && !*probe.connected) return kExitFailure;
  return kExitOk;
}

CommandRun Define(CommandOptions& take) {
  auto as_json = std::make_shared<bool>(false);
  auto connect = std::make_shared<bool>(false);
  take.Flag("--json", *as_json, "what was seen as JSON");
  take.Flag("--connect", *connect, "also ask for the card connection (the connection dialog), then end it");
  return [as_json, connect](CommandContext& ctx) { return RunDockProbe(ctx, *as_json, *connect); };
}

const CommandRegistrar registrar({"dock probe", "dock probe [--json] [--connect]",
                                  "what the card library sees of the dock, the watch and the card; only asks "
                                  "unless --connect",
                                  Define});

}  // namespace
}  // namespace cli
