#pragma once
// The process's one dock service: the run's dock setting (which bus, which transport) turned into
// one transport over one bus. While it stands it is the only provider of the platform's device
// calls for its transport's paths and the only provider of GUID_DOCK_INTERFACE paths to its
// discovery, so the card library finds and opens the dock the run named and no other.
//
// Nothing registers at static initialisation: a program starts the service once it knows its
// setting (the command line after parsing it, zolsync at start), and a later start puts the new
// service in place of the old one.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dock/bus/dock_bus.hpp"
#include "dock/interface/dock_channel.hpp"

namespace dock::shim {
class Zolpipe;
}
namespace dock::driver {
class ZolDock;
}

namespace dock::bus {

enum class Transport { Zolpipe, ZolDock };

// "zolpipe" or "zoldock"; nothing for any other name.
std::optional<Transport> ParseTransport(std::string_view name);
const char* TransportName(Transport transport);

// A run's dock setting, each half as it was named; empty where nothing named it.
struct DockChoice {
  std::string dock;       // usb, usb:PORT or emulator:IMAGE[,option=value...]
  std::string transport;  // zolpipe or zoldock
};

// The choice with each empty half taken from the environment (ZOLARIA_DOCK, ZOLARIA_TRANSPORT);
// with `defaults`, halves that stay empty are the defaults (usb, zolpipe). The process reads the
// two variables here and nowhere else.
DockChoice ResolveDockChoice(DockChoice named = {}, bool defaults = true);

class DockService {
 public:
  DockService(const DockService&) = delete;
  DockService& operator=(const DockService&) = delete;
  // Its providers go, then its transport (every dock it holds is closed), then its bus.
  ~DockService();

  const DockChoice& choice() const { return choice_; }  // resolved: neither half is empty
  Transport transport() const { return transport_; }

  // The bus, opened at the first call: an emulated dock's image is read then, not when the
  // service starts, so a command that needs no dock never touches it. A real bus that cannot
  // start yet is kept (it is started again at each discovery and open) with the reason in `error`.
  const DockBus& Bus();
  // The transport over the bus, made at its first use; null for the transport not chosen, and
  // for both when the system serves the dock.
  shim::Zolpipe* zolpipe();
  driver::ZolDock* zoldock();
  // Why its dock cannot be had, for the owner: the bus's reason when there is no bus, else
  // kInUseOverUsb when another program holds the dock's interface (zolpipe's last open, or a dock
  // zoldock saw on the bus and could not take); empty otherwise.
  std::string Refusal();
  // The USB device behind a path the service listed or opened; empty when none.
  std::string UsbDevicePath(const std::string& path);

  // Every channel the service's device provider hands out passes through `wrap` (the command
  // line watches the events' registration on it); an empty function hands them out as they are.
  using ChannelWrap = std::function<std::shared_ptr<DockChannel>(std::shared_ptr<DockChannel>)>;
  void WrapChannels(ChannelWrap wrap);

 private:
  friend std::shared_ptr<DockService> StartDockService(const DockChoice&, std::string*);
  DockService(DockChoice choice, Transport transport);
  struct Impl;
  DockChoice choice_;
  Transport transport_;
  std::shared_ptr<Impl> impl_;  // the providers hold it weakly
};

// Whether the system's own device calls serve the dock the choice names, so that no transport of
// the process stands in for them: on Windows the real bus ("usb"), which zolpipe (SETUPAPI.dll)
// or a kernel driver answers through the card library's own imports.
bool SystemServesDock(const DockChoice& resolved);

// Puts the service for `choice` (resolved as ResolveDockChoice does) in place of the process's
// current one, whose providers stop answering at once. Null, with the reason in `error`, when
// the transport is none of ours; the dock half is checked when the bus is first wanted.
std::shared_ptr<DockService> StartDockService(const DockChoice& choice = {}, std::string* error = nullptr);
// The service in place, or null.
std::shared_ptr<DockService> CurrentDockService();
inline constexpr char kInUseOverUsb[] = "the watch is in use by another program (it holds the dock's USB interface)";

// Why the current service's dock cannot be had, as the owner is told it ("the watch is in use by
// zolsync, process N (IMAGE)", a missing image); empty without a service or when its bus stands.
std::string CurrentDockRefusal();
// Takes the current service down (a no-op without one).
void StopDockService();

// Starts the service for a run and takes it down again when the run ends.
class ScopedDockService {
 public:
  explicit ScopedDockService(const DockChoice& choice, std::string* error = nullptr)
      : service_(StartDockService(choice, error)) {}
  ~ScopedDockService() {
    if (service_ && CurrentDockService() == service_) StopDockService();
  }
  ScopedDockService(const ScopedDockService&) = delete;
  ScopedDockService& operator=(const ScopedDockService&) = delete;
  DockService* get() const { return service_.get(); }
  explicit operator bool() const { return service_ != nullptr; }

 private:
  std::shared_ptr<DockService> service_;
};

}  // namespace dock::bus
