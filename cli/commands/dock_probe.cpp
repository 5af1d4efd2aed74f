// zolaria dock probe [--json]: what the transport sees of the dock, the first thing to run when
// the dock does not seem to work.
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cardlib/layout/card_registers.hpp"
#include "cli/command_registry.hpp"
#include "cli/hex_text.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/probe/dock_probe.hpp"
#include "dock/shim/dock_bus_setting.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/usb/usb_device.hpp"
#include "platform/last_error.hpp"

namespace cli {
namespace {

struct Probe {
  std::string path;      // as discovery hands it out
  std::string usb_path;  // the USB device behind it
  dock::DockIdentity identity;
  dock::DockProbe answers;
  std::string interface_name;
  std::optional<uint32_t> capacity;
};

// Why a card register is missing, or nothing when it is there: an empty dock has no card to
// ask, a dock with a watch that refuses the request is another matter.
std::optional<std::string> RegisterProblem(const dock::DockProbe& p, const dock::ProbeAnswer& answer, bool have) {
  if (have) return std::nullopt;
  if (p.dock_empty()) return std::string("no card: no watch in the dock");
  if (answer.refused) return "the dock refused the request: " + std::string(platform::ErrorName(answer.error));
  return "the dock answered " + std::to_string(answer.bytes.size()) + " of 16 bytes";
}

void PrintText(CommandContext& ctx, const Probe& p) {
  auto& out = ctx.out;
  const auto& a = p.answers;
  out << "Dock found at " << p.path << "\n";
  out << "  USB device:     " << p.usb_path << "\n";
  out << "  Vendor/product: " << dock::DockIdText(p.identity) << "\n";
  out << "  Interface name: " << (p.interface_name.empty() ? "(none)" : Latin1ForTerminal(p.interface_name)) << "\n";
  if (a.watch_status) {
    out << "  Watch status:   " << HexText(a.watch_status->Encode(), HexCase::Upper, " ") << "\n";
    out << "  Watch present:  " << (a.watch_status->present() ? "yes" : "no") << "\n";
  } else {
    out << "  Watch status:   (the dock did not answer)\n";
  }
  const auto cid_problem = RegisterProblem(a, a.cid, a.cid_register.has_value());
  out << "  Card CID:       " << (cid_problem ? "(" + *cid_problem + ")" : HexText(*a.cid_register, HexCase::Upper, ""))
      << "\n";
  const auto csd_problem = RegisterProblem(a, a.csd, p.capacity.has_value());
  if (p.capacity)
    out << "  Card capacity:  " << *p.capacity << " bytes (" << *p.capacity / 1024 << " KB)\n";
  else
    out << "  Card capacity:  (" << *csd_problem << ")\n";
}

void PrintJson(CommandContext& ctx, const Probe& p) {
  char id[8];
  const auto& a = p.answers;
  Json json;
  json["path"] = FileNameUtf8(p.path);
  json["usb_device"] = FileNameUtf8(p.usb_path);
  std::snprintf(id, sizeof id, "%04X", p.identity.vendor);
  json["vendor"] = id;
  std::snprintf(id, sizeof id, "%04X", p.identity.product);
  json["product"] = id;
  json["interface_name"] = Utf8FromLatin1(p.interface_name);
  json["status"] = a.watch_status ? Json(HexText(a.watch_status->Encode(), HexCase::Upper, " ")) : Json();
  json["watch_present"] = a.watch_status ? Json(a.watch_status->present()) : Json();
  json["cid"] = a.cid_register ? Json(HexText(*a.cid_register, HexCase::Upper, "")) : Json();
  json["capacity"] = p.capacity ? Json(*p.capacity) : Json();
  // Why "cid" or "capacity" is null.
  const auto cid_problem = RegisterProblem(a, a.cid, a.cid_register.has_value());
  const auto csd_problem = RegisterProblem(a, a.csd, p.capacity.has_value());
  json["cid_problem"] = cid_problem ? Json(*cid_problem) : Json();
  json["capacity_problem"] = csd_problem ? Json(*csd_problem) : Json();
  WriteJsonLine(ctx.out, json);
}

int RunDockProbe(CommandContext& ctx, bool as_json) {
  const std::string setting = ctx.global.dock.empty() ? "usb" : ctx.global.dock;
  dock::shim::DockBus bus = dock::shim::OpenDockBus(setting);
  if (!bus.bus) return ctx.Fail(bus.error);

  dock::shim::ZolpipeOptions options;
  options.identity = bus.identity;
  options.port_path = bus.port_path;
  dock::shim::Zolpipe pipe(bus.bus, options);
  const auto paths = pipe.DevicePaths();
  const std::string id = dock::DockIdText(bus.identity);
  if (paths.empty()) {
    std::string where = bus.port_path.empty() ? "" : " at bus position " + bus.port_path;
    return ctx.Fail("no dock found: no USB device " + id + where + " is present (" + bus.description +
                    "). Is the dock plugged in? ZOLARIA_DOCK_ID=VVVV:PPPP names other identifiers.");
  }
  auto channel = pipe.Open(paths[0] + dock::kUnitSuffix);
  if (!channel) {
    return ctx.Fail("the dock " + id + " is present but cannot be opened (" +
                    platform::ErrorName(platform::GetLastError()) +
                    "); see zolpipe.log. Without access rights, install the udev rule 70-zolaria-dock.rules "
                    "and plug the dock in again.");
  }
  Probe probe;
  probe.path = paths[0];
  probe.usb_path = pipe.open_device_path();
  probe.identity = bus.identity;
  probe.answers = dock::ProbeDock(*channel);
  channel->Close();
  if (probe.answers.interface_name.answered())
    probe.interface_name = dock::usb::StringDescriptorText(probe.answers.interface_name.bytes);
  if (probe.answers.csd_register)
    probe.capacity = cardlib::DecodeCsdCapacity(std::span<const uint8_t, 16>(*probe.answers.csd_register));
  if (as_json) PrintJson(ctx, probe);
  else PrintText(ctx, probe);
  return kExitOk;
}

CommandRun Define(CommandOptions& take) {
  auto as_json = std::make_shared<bool>(false);
  take.Flag("--json", *as_json, "what was seen as JSON");
  return [as_json](CommandContext& ctx) { return RunDockProbe(ctx, *as_json); };
}

const CommandRegistrar registrar({"dock probe", "dock probe [--json]",
                                  "what the transport sees of the dock, the watch and the card; only asks", Define});

}  // namespace
}  // namespace cli
