// zolaria dock probe [--json]: what the transport sees of the dock, the first thing to run when
// the dock does not seem to work.
#include <array>
#include <cstdio>
#include <ostream>
#include <string>

#include "cardlib/layout/card_registers.hpp"
#include "cli/command_registry.hpp"
#include "cli/hex_text.hpp"
#include "cli/json_writer.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/dock_bus_setting.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/usb/usb_device.hpp"
#include "platform/last_error.hpp"

namespace cli {
namespace {

constexpr const char* kUsage = "  dock probe [--json]\n";

struct Probe {
  std::string path;      // as discovery hands it out
  std::string usb_path;  // the USB device behind it
  dock::DockIdentity identity;
  std::string interface_name;
  std::optional<dock::WatchStatus> status;
  std::optional<std::array<uint8_t, 16>> cid;
  std::optional<uint32_t> capacity;
};

int Fail(CommandContext& ctx, const std::string& message) {
  ctx.err << "zolaria dock probe: " << message << "\n";
  return kExitFailure;
}

void Look(dock::DockChannel& channel, Probe& probe) {
  std::array<uint8_t, 16> in{}, list{};
  uint32_t n = 0;
  if (channel.DeviceIoControl(dock::IOCTL_DOCK_GET_INTERFACE_LIST, in, list, &n) && n >= 4) {
    const auto entry = dock::InterfaceEntry::Decode(list);
    if (entry && entry->name_string != 0) {
      std::array<uint8_t, 128> index{entry->name_string}, raw{};
      if (channel.DeviceIoControl(dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR, index, raw, &n))
        probe.interface_name = dock::usb::StringDescriptorText(std::span(raw).first(n));
    }
  }
  std::array<uint8_t, 4> status_in{}, status{};
  if (channel.DeviceIoControl(dock::IOCTL_DOCK_GET_WATCH_STATUS, status_in, status, &n) && n == 4)
    probe.status = dock::WatchStatus::Decode(status);
  std::array<uint8_t, 16> cid{}, csd{};
  if (channel.DeviceIoControl(dock::IOCTL_DOCK_GET_CID, in, cid, &n) && n == 16) probe.cid = cid;
  if (channel.DeviceIoControl(dock::IOCTL_DOCK_GET_CSD, in, csd, &n) && n == 16)
    probe.capacity = cardlib::DecodeCsdCapacity(std::span<const uint8_t, 16>(csd));
}

void PrintText(CommandContext& ctx, const Probe& p) {
  auto& out = ctx.out;
  out << "Dock found at " << p.path << "\n";
  out << "  USB device:     " << p.usb_path << "\n";
  out << "  Vendor/product: " << dock::DockIdText(p.identity) << "\n";
  out << "  Interface name: " << (p.interface_name.empty() ? "(none)" : p.interface_name) << "\n";
  if (p.status) {
    out << "  Watch status:   " << HexText(p.status->Encode(), HexCase::Upper, " ") << "\n";
    out << "  Watch present:  " << (p.status->present() ? "yes" : "no") << "\n";
  } else {
    out << "  Watch status:   (the dock did not answer)\n";
  }
  out << "  Card CID:       " << (p.cid ? HexText(*p.cid, HexCase::Upper, "") : std::string("(no card)")) << "\n";
  if (p.capacity)
    out << "  Card capacity:  " << *p.capacity << " bytes (" << *p.capacity / 1024 << " KB)\n";
  else
    out << "  Card capacity:  (no card)\n";
}

void PrintJson(CommandContext& ctx, const Probe& p) {
  char id[8];
  JsonWriter json;
  json.BeginObject();
  json.Field("path", p.path);
  json.Key("usb_device").FileName(p.usb_path);
  std::snprintf(id, sizeof id, "%04X", p.identity.vendor);
  json.Field("vendor", std::string(id));
  std::snprintf(id, sizeof id, "%04X", p.identity.product);
  json.Field("product", std::string(id));
  json.Field("interface_name", p.interface_name);
  json.Key("status");
  if (p.status) json.String(HexText(p.status->Encode(), HexCase::Upper, " "));
  else json.Null();
  json.Key("watch_present");
  if (p.status) json.Bool(p.status->present());
  else json.Null();
  json.Key("cid");
  if (p.cid) json.String(HexText(*p.cid, HexCase::Upper, ""));
  else json.Null();
  json.Key("capacity");
  if (p.capacity) json.Unsigned(*p.capacity);
  else json.Null();
  json.EndObject();
  ctx.out << json.str() << "\n";
}

int RunDockProbe(CommandContext& ctx) {
  bool as_json = false;
  for (const auto& arg : ctx.args) {
    if (arg == "--json") {
      as_json = true;
    } else {
      ctx.err << "zolaria dock probe: unexpected argument \"" << arg << "\"\nusage:\n" << kUsage;
      return kExitUsage;
    }
  }
  const std::string setting = ctx.global.dock.empty() ? "usb" : ctx.global.dock;
  dock::shim::DockBus bus = dock::shim::OpenDockBus(setting);
  if (!bus.bus) return Fail(ctx, bus.error);

  dock::shim::ZolpipeOptions options;
  options.identity = bus.identity;
  options.port_path = bus.port_path;
  dock::shim::Zolpipe pipe(bus.bus, options);
  const auto paths = pipe.DevicePaths();
  const std::string id = dock::DockIdText(bus.identity);
  if (paths.empty()) {
    std::string where = bus.port_path.empty() ? "" : " at bus position " + bus.port_path;
    return Fail(ctx, "no dock found: no USB device " + id + where + " is present (" + bus.description +
                         "). Is the dock plugged in? ZOLARIA_DOCK_ID=VVVV:PPPP names other identifiers.");
  }
  auto channel = pipe.Open(paths[0] + dock::kUnitSuffix);
  if (!channel) {
    return Fail(ctx, "the dock " + id + " is present but cannot be opened (" +
                         platform::ErrorName(platform::GetLastError()) +
                         "); see zolpipe.log. Without access rights, install the udev rule 70-zolaria-dock.rules "
                         "and plug the dock in again.");
  }
  Probe probe;
  probe.path = paths[0];
  probe.usb_path = pipe.open_device_path();
  probe.identity = bus.identity;
  Look(*channel, probe);
  channel->Close();
  if (as_json) PrintJson(ctx, probe);
  else PrintText(ctx, probe);
  return kExitOk;
}

const CommandRegistrar registrar({"dock probe", kUsage, RunDockProbe});

}  // namespace
}  // namespace cli
