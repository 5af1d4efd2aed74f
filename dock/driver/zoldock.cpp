#include "dock/driver/zoldock.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/last_error.hpp"

namespace dock::driver {

using namespace kernel;

bool IsZolDockPath(const std::string& path) {
  const std::string lower = LowerCase(path);
  if (lower.rfind(LowerCase(kDockWin32Prefix), 0) == 0) return true;
  // GuidText's result is searched for as it stands in the lowered path, so it has to be in lower
  // case to match.
  return lower.rfind("\\\\?\\", 0) == 0 && lower.find(GuidText(GUID_DOCK_INTERFACE)) != std::string::npos;
}

namespace {

// One open handle on a device: each call is a request packet completed before it returns.
class DockFile final : public DockChannel {
 public:
  DockFile(std::shared_ptr<DockDevice> device, bool has_name, std::string name)
      : device_(std::move(device)), has_name_(has_name), name_(std::move(name)) {}
  // A handle dropped without Close still sends the device its close request.
  ~DockFile() override { Close(); }

  bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                       uint32_t* returned) override {
    Irp irp;
    irp.major = IrpMajor::DeviceControl;
    irp.code = code;
    irp.input = in;
    irp.output = out;
    return Send(irp, returned);
  }
  bool Read(std::span<uint8_t> buffer, uint32_t* moved) override {
    Irp irp;
    irp.major = IrpMajor::Read;
    irp.buffer = buffer;
    return Send(irp, moved);
  }
  bool Write(std::span<const uint8_t> buffer, uint32_t* moved) override {
    Irp irp;
    irp.major = IrpMajor::Write;
    // The driver only reads a write's buffer.
    irp.buffer = std::span(const_cast<uint8_t*>(buffer.data()), buffer.size());
    return Send(irp, moved);
  }
  bool Close() override {
    std::shared_ptr<DockDevice> device;
    {
      std::lock_guard lock(m_);
      // Moving the pointer out under the lock lets just one of several concurrent Close calls find
      // a device, so the close request goes out once.
      device = std::move(device_);
    }
    if (!device) {
      platform::SetLastError(platform::ERROR_INVALID_HANDLE);
      return false;
    }
    Irp irp;
    irp.major = IrpMajor::Close;
    irp.has_file_name = has_name_;
    irp.file_name = name_;
    device->Dispatch(irp);
    return true;
  }
  // Lets CreateFile tell a shared handle it can hand out again from one that a holder has closed.
  bool closed() {
    std::lock_guard lock(m_);
    return device_ == nullptr;
  }

 private:
  // Works on its own copy of the device pointer, so a Close on another thread neither waits for
  // this request nor frees the device under it.
  bool Send(Irp& irp, uint32_t* count) {
    std::shared_ptr<DockDevice> device;
    {
      std::lock_guard lock(m_);
      device = device_;
    }
    // Cleared first so that a call on a closed handle reports zero bytes.
    if (count != nullptr) *count = 0;
    if (!device) {
      platform::SetLastError(platform::ERROR_INVALID_HANDLE);
      return false;
    }
    device->Dispatch(irp);
    // Taken before the status is tested: a failed request still reports the count the device put
    // in the packet.
    if (count != nullptr) *count = static_cast<uint32_t>(irp.io_status.information);
    if (!NT_SUCCESS(irp.io_status.status)) {
      platform::SetLastError(Win32ErrorOf(irp.io_status.status));
      return false;
    }
    return true;
  }

  std::mutex m_;
  // Null once closed; until then it keeps the device object alive, even after the dock has left
  // physicals_.
  std::shared_ptr<DockDevice> device_;
  const bool has_name_;
  const std::string name_;
};

// The device's instance name: its identifiers and its bus position, or its arrival number where
// the position does not tell it from another present dock.
std::string PhysicalName(const usb::UsbDeviceInfo& info, uint64_t arrival, bool place_known) {
  // With 16-bit identifiers the text takes 22 characters and a terminator, which fits.
  char id[32];
  std::snprintf(id, sizeof id, "USB#VID_%04X&PID_%04X#", info.vendor, info.product);
  std::string place = place_known ? info.port_path : "dock" + std::to_string(arrival);
  // These characters separate parts of a device name, so a place such as "1/2#3" becomes "1_2_3".
  for (char& c : place)
    if (c == '\\' || c == '#' || c == '/') c = '_';
  return id + place;
}

// Paths decide only when both sides have one; otherwise the bus and port position do.
bool SameDevice(const usb::UsbDeviceInfo& a, const usb::UsbDeviceInfo& b) {
  if (!a.path.empty() && !b.path.empty()) return a.path == b.path;
  return a.bus == b.bus && a.port_path == b.port_path;
}

}  // namespace

ZolDock::ZolDock(std::shared_ptr<usb::UsbBus> bus, ZolDockOptions options)
    : bus_(std::move(bus)), options_(options), objects_(options.publish_interfaces) {
  if (!bus_) return;
  // The callback holds its own reference to the gate, so it can still lock it after this object is
  // gone; "this" is touched only while the gate is open.
  hotplug_ = bus_->WatchHotplug([this, gate = gate_](usb::HotplugEvent event, const usb::UsbDeviceInfo& info) {
    std::lock_guard lock(gate->m);
    if (!gate->open || !Matches(info)) return;
    pnp_.Post([this, event, info] {
      if (event == usb::HotplugEvent::Arrived) Arrived(info);
      else Left(info);
    });
  });
  // Posted after the watch is set up, so a dock plugged in between is not lost; one reported twice
  // is dropped in Arrived.
  pnp_.Post([this] { Rescan(); });
}

ZolDock::~ZolDock() {
  {
    std::lock_guard lock(gate_->m);
    // The gate closes first so that no new work is posted; Settle then lets the work already
    // posted finish before the docks are removed.
    gate_->open = false;
  }
  pnp_.Settle();
  std::vector<Physical> all;
  {
    std::lock_guard lock(m_);
    // A copy, because Left erases from physicals_ during the loop.
    all = physicals_;
  }
  for (const auto& p : all) Left(p.info);
}

bool ZolDock::Matches(const usb::UsbDeviceInfo& info) const {
  return info.vendor == options_.identity.vendor && info.product == options_.identity.product &&
         (options_.port_path.empty() || info.port_path == options_.port_path);
}

void ZolDock::Rescan() {
  if (!bus_) return;
  auto present = FindDevices(*bus_, options_.identity.vendor, options_.identity.product);
  std::erase_if(present, [this](const usb::UsbDeviceInfo& info) { return !Matches(info); });
  std::vector<Physical> known;
  {
    std::lock_guard lock(m_);
    known = physicals_;
  }
  {
    std::lock_guard lock(m_);
    std::erase_if(held_elsewhere_, [&](const usb::UsbDeviceInfo& held) {
      return std::none_of(present.begin(), present.end(), [&](const auto& i) { return SameDevice(i, held); });
    });
  }
  for (const auto& p : known) {
    const bool still = std::any_of(present.begin(), present.end(), [&](const auto& i) { return SameDevice(i, p.info); });
    if (!still) Left(p.info);
  }
  for (const auto& info : present) {
    const bool have = std::any_of(known.begin(), known.end(), [&](const auto& p) { return SameDevice(info, p.info); });
    if (!have) Arrived(info);
  }
}

void ZolDock::Arrived(const usb::UsbDeviceInfo& info) {
  {
    std::lock_guard lock(m_);
    for (const auto& p : physicals_)
      if (SameDevice(p.info, info)) return;
  }
  auto usb_device = bus_->Open(info);
  {
    std::lock_guard lock(m_);
    std::erase_if(held_elsewhere_, [&](const usb::UsbDeviceInfo& held) { return SameDevice(held, info); });
    if (!usb_device && platform::GetLastError() == platform::ERROR_SHARING_VIOLATION) held_elsewhere_.push_back(info);
  }
  if (!usb_device) return;
  Physical p;
  p.info = info;
  p.bus_driver = std::make_shared<UsbBusDriver>(std::move(usb_device));
  uint64_t arrival;
  bool place_known = !info.port_path.empty();
  {
    std::lock_guard lock(m_);
    arrival = ++arrivals_;
    for (const auto& other : physicals_)
      if (other.info.port_path == info.port_path) place_known = false;
  }
  if (!NT_SUCCESS(DockDevice::Add(objects_, p.bus_driver.get(), PhysicalName(info, arrival, place_known), &p.device)))
    return;
  Irp start;
  start.major = IrpMajor::Pnp;
  start.pnp_minor = PnpMinor::StartDevice;
  p.device->Dispatch(start);
  std::lock_guard lock(m_);
  physicals_.push_back(std::move(p));
}

void ZolDock::Left(const usb::UsbDeviceInfo& info) {
  Physical gone;
  {
    std::lock_guard lock(m_);
    std::erase_if(held_elsewhere_, [&](const usb::UsbDeviceInfo& held) { return SameDevice(held, info); });
    auto it = std::find_if(physicals_.begin(), physicals_.end(), [&](const auto& p) { return SameDevice(p.info, info); });
    if (it == physicals_.end()) return;
    gone = std::move(*it);
    physicals_.erase(it);
  }
  Irp remove;
  remove.major = IrpMajor::Pnp;
  remove.pnp_minor = PnpMinor::RemoveDevice;
  gone.device->Dispatch(remove);
}

void ZolDock::Settle() {
  bool again = !hotplug_;
  if (!again) {
    // The bus tells no arrival when another program lets a dock go: it is looked for instead.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_);
    if (!held_elsewhere_.empty() && now - last_held_retry_ >= std::chrono::seconds(1)) {
      last_held_retry_ = now;
      again = true;
    }
  }
  if (again) pnp_.Post([this] { Rescan(); });
  pnp_.Settle();
}

bool ZolDock::held_by_another_program() {
  std::lock_guard lock(m_);
  return !held_elsewhere_.empty();
}

std::vector<std::string> ZolDock::DevicePaths() {
  Settle();
  return objects_.EnabledInterfaces(GUID_DOCK_INTERFACE);
}

std::shared_ptr<DockChannel> ZolDock::Open(const std::string& path) {
  return CreateFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

std::shared_ptr<DockChannel> ZolDock::CreateFile(const std::string& path, uint32_t share_access) {
  std::string rest;
  bool has_rest = false;
  auto object = objects_.OpenWin32(path, &rest, &has_rest);
  // The cast yields null both for an unknown path and for an object that is not a dock.
  auto device = std::dynamic_pointer_cast<DockDevice>(object);
  if (!device) {
    platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  Irp create;
  create.major = IrpMajor::Create;
  create.has_file_name = has_rest;
  create.file_name = rest;
  create.share_access = share_access;
  device->Dispatch(create);
  if (!NT_SUCCESS(create.io_status.status)) {
    platform::SetLastError(Win32ErrorOf(create.io_status.status));
    return nullptr;
  }
  if (!has_rest) return std::make_shared<DockFile>(device, false, rest);
  // The device has one channel: every open with a unit number hands out the same handle, the
  // channel started afresh.
  std::lock_guard lock(m_);
  // The map holds weak pointers, so it does not keep a handle open; an expired or closed one is
  // replaced below. Since the handle is shared, one holder's Close closes it for all of them.
  auto& slot = unit_opens_[device.get()];
  if (auto existing = std::static_pointer_cast<DockFile>(slot.lock()); existing && !existing->closed())
    return existing;
  auto file = std::make_shared<DockFile>(device, true, rest);
  slot = file;
  return file;
}

std::shared_ptr<DockDevice> ZolDock::Find(uint32_t number) {
  std::lock_guard lock(m_);
  for (const auto& p : physicals_)
    if (p.device->number() == number) return p.device;
  return nullptr;
}

std::vector<uint32_t> ZolDock::DeviceNumbers() {
  std::lock_guard lock(m_);
  std::vector<uint32_t> numbers;
  for (const auto& p : physicals_) numbers.push_back(p.device->number());
  return numbers;
}

std::shared_ptr<DockDevice> ZolDock::Device(uint32_t number) { return Find(number); }

std::string ZolDock::UsbDevicePath(const std::string& interface_path) {
  std::lock_guard lock(m_);
  for (const auto& p : physicals_)
    if (LowerCase(p.device->interface_name()) == LowerCase(interface_path)) return p.info.path;
  return {};
}

NTSTATUS ZolDock::SetSystemPower(SystemPowerState state) {
  std::vector<std::shared_ptr<DockDevice>> devices;
  {
    std::lock_guard lock(m_);
    for (const auto& p : physicals_) devices.push_back(p.device);
  }
  // A return to Working is not asked about. For other states, if the second of three docks
  // refuses, the third is not queried and no dock gets the set.
  if (state != SystemPowerState::Working) {
    for (const auto& d : devices) {
      Irp query;
      query.major = IrpMajor::Power;
      query.power_minor = PowerMinor::QueryPower;
      query.power_type = PowerType::System;
      query.system_state = state;
      d->Dispatch(query);
      if (!NT_SUCCESS(query.io_status.status)) return query.io_status.status;
    }
  }
  for (const auto& d : devices) {
    Irp set;
    set.major = IrpMajor::Power;
    set.power_minor = PowerMinor::SetPower;
    set.power_type = PowerType::System;
    set.system_state = state;
    d->Dispatch(set);
  }
  return STATUS_SUCCESS;
}

NTSTATUS ZolDock::ArmWake(uint32_t number) {
  auto device = Find(number);
  if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
  Irp wake;
  wake.major = IrpMajor::Power;
  wake.power_minor = PowerMinor::WaitWake;
  device->Dispatch(wake);
  return wake.io_status.status;
}

void ZolDock::SignalWake(uint32_t number) {
  std::shared_ptr<UsbBusDriver> bus_driver;
  {
    std::lock_guard lock(m_);
    for (const auto& p : physicals_)
      if (p.device->number() == number) bus_driver = p.bus_driver;
  }
  // Called with m_ released, on the bus driver rather than the device; an unknown number does
  // nothing.
  if (bus_driver) bus_driver->SignalWake();
}

// The dock stays in physicals_ while stopped, so StartDevice can find it again by number.
NTSTATUS ZolDock::StopDevice(uint32_t number) {
  auto device = Find(number);
  if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
  Irp stop;
  stop.major = IrpMajor::Pnp;
  stop.pnp_minor = PnpMinor::StopDevice;
  device->Dispatch(stop);
  return stop.io_status.status;
}

NTSTATUS ZolDock::StartDevice(uint32_t number) {
  auto device = Find(number);
  if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
  Irp start;
  start.major = IrpMajor::Pnp;
  start.pnp_minor = PnpMinor::StartDevice;
  device->Dispatch(start);
  return start.io_status.status;
}

}  // namespace dock::driver
