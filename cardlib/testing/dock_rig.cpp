#include "cardlib/testing/dock_rig.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "cardlib/access/card_access.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"
#ifdef ZOLARIA_RIG_ZOLDOCK
#include "dock/driver/zoldock.hpp"
#endif
#ifdef ZOLARIA_WITH_UMOCKDEV
#include "dock/usb/libusb_bus.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#endif

namespace cardlib::testing {

struct DockRig::Shared {
  mutable std::mutex lock;
  std::vector<WireRecord> wire;
  RequestHook hook;
  BulkHook bulk_hook;
  BulkDoneHook bulk_done_hook;
  std::map<uint32_t, uint32_t> requests;
  std::weak_ptr<platform::DeviceObject> inner;  // the transport's channel last handed out
  std::shared_ptr<platform::DeviceObject> outer;

  void Record(WireRecord record) {
    std::lock_guard guard(lock);
    wire.push_back(std::move(record));
  }
};

namespace {

using dock::usb::UsbResult;

// Passes everything to the dock and keeps what the dock received.
class RecordingUsbDevice final : public dock::usb::UsbDevice {
 public:
  RecordingUsbDevice(std::unique_ptr<dock::usb::UsbDevice> inner, std::shared_ptr<DockRig::Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  UsbResult Control(const dock::SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) override {
    const bool vendor = (setup.request_type & 0x60) == dock::USB_TYPE_VENDOR;
    const bool out = (setup.request_type & dock::USB_DIR_IN) == 0;
    if (vendor) shared_->Record({WireRecord::Vendor, setup.request, out ? std::vector<uint8_t>(data.begin(), data.end())
                                                                        : std::vector<uint8_t>{}, 0});
    return inner_->Control(setup, data, timeout_ms);
  }
  void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) override { inner_->SetPipeTimeout(endpoint, timeout_ms); }
  UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) override {
    UsbResult result = inner_->BulkWrite(endpoint, data);
    shared_->Record({WireRecord::BulkOut, 0, std::vector<uint8_t>(data.begin(), data.begin() + result.transferred),
                     result.transferred});
    return result;
  }
  UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) override { return inner_->BulkRead(endpoint, data); }
  UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) override {
    return inner_->InterruptRead(endpoint, data);
  }
  dock::usb::UsbStatus AbortPipe(uint8_t endpoint) override { return inner_->AbortPipe(endpoint); }
  dock::usb::UsbStatus ResetPipe(uint8_t endpoint) override { return inner_->ResetPipe(endpoint); }
  std::optional<std::vector<uint8_t>> DeviceDescriptor() override { return inner_->DeviceDescriptor(); }
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) override {
    return inner_->ConfigDescriptor(index);
  }
  UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) override {
    return inner_->StringDescriptor(index, language, out);
  }
  std::optional<dock::usb::TransferId> Submit(dock::usb::AsyncTransfer transfer) override {
    return inner_->Submit(std::move(transfer));
  }
  void Cancel(dock::usb::TransferId id) override { inner_->Cancel(id); }

 private:
  std::unique_ptr<dock::usb::UsbDevice> inner_;
  std::shared_ptr<DockRig::Shared> shared_;
};

class RecordingUsbBus final : public dock::usb::UsbBus {
 public:
  RecordingUsbBus(std::shared_ptr<dock::usb::UsbBus> inner, std::shared_ptr<DockRig::Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  std::vector<dock::usb::UsbDeviceInfo> List() override { return inner_->List(); }
  std::unique_ptr<dock::usb::UsbDevice> Open(const dock::usb::UsbDeviceInfo& info) override {
    auto device = inner_->Open(info);
    if (!device) return nullptr;
    return std::make_unique<RecordingUsbDevice>(std::move(device), shared_);
  }
  bool WatchHotplug(std::function<void(dock::usb::HotplugEvent, const dock::usb::UsbDeviceInfo&)> notify) override {
    return inner_->WatchHotplug(std::move(notify));
  }

 private:
  std::shared_ptr<dock::usb::UsbBus> inner_;
  std::shared_ptr<DockRig::Shared> shared_;
};

// The channel as the library's device calls see it: counts requests and lets the hook answer.
class HookedChannel final : public platform::DeviceObject {
 public:
  HookedChannel(std::shared_ptr<platform::DeviceObject> inner, std::shared_ptr<DockRig::Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                       uint32_t* returned) override {
    RequestHook hook;
    {
      std::lock_guard guard(shared_->lock);
      hook = shared_->hook;
    }
    bool result = inner_->DeviceIoControl(code, in, out, returned);
    if (hook) result = hook(code, in, out, returned, result);
    // Counted once answered, so a test that sees the count sees the request's effects.
    const uint32_t error = platform::GetLastError();
    {
      std::lock_guard guard(shared_->lock);
      ++shared_->requests[code];
    }
    platform::SetLastError(error);
    return result;
  }
  bool Read(std::span<uint8_t> buffer, uint32_t* moved) override {
    if (auto answer = Bulk(false, buffer.size(), moved)) return *answer;
    return Done(false, buffer.size(), moved, inner_->Read(buffer, moved));
  }
  bool Write(std::span<const uint8_t> buffer, uint32_t* moved) override {
    if (auto answer = Bulk(true, buffer.size(), moved)) return *answer;
    return Done(true, buffer.size(), moved, inner_->Write(buffer, moved));
  }
  bool Close() override { return inner_->Close(); }

 private:
  std::optional<bool> Bulk(bool write, size_t size, uint32_t* moved) {
    BulkHook hook;
    {
      std::lock_guard guard(shared_->lock);
      hook = shared_->bulk_hook;
    }
    return hook ? hook(write, size, moved) : std::nullopt;
  }
  bool Done(bool write, size_t size, const uint32_t* moved, bool result) {
    BulkDoneHook hook;
    {
      std::lock_guard guard(shared_->lock);
      hook = shared_->bulk_done_hook;
    }
    if (hook) {
      const uint32_t error = platform::GetLastError();
      hook(write, size, moved != nullptr ? *moved : 0, result);
      platform::SetLastError(error);
    }
    return result;
  }

  std::shared_ptr<platform::DeviceObject> inner_;
  std::shared_ptr<DockRig::Shared> shared_;
};

}  // namespace

DockRig::DockRig(const RigOptions& options) : options_(options), shared_(std::make_shared<Shared>()) {
  auto card = options.card_image.empty() ? dock::emulator::CardImage::Create(folder_ / "card.img", options.card_size)
                                         : dock::emulator::CardImage::Open(options.card_image);
  if (!card.image) {
    error_ = card.error;
    return;
  }
  dock::emulator::DockSettings settings;
  settings.speed = options.speed;
  settings.connect_delay_ms = options.connect_delay_ms;
  settings.watch_present = options.watch_present;
  model_ = std::make_shared<dock::emulator::DockModel>(card.image, settings);

  std::shared_ptr<dock::usb::UsbBus> bus;
  if (options.bus == RigBus::Emulated) {
    bus = std::make_shared<dock::emulator::EmulatedUsbBus>(model_);
  } else {
#ifdef ZOLARIA_WITH_UMOCKDEV
    auto testbed = std::make_shared<dock::testing::UmockdevUsb>(dock::testing::DockModelFunction(model_));
    if (!testbed->ok()) {
      error_ = testbed->error();
      return;
    }
    testbed_ = testbed;
    bus = dock::usb::OpenLibusbBus(&error_);
    if (!bus) return;
#else
    error_ = "built without umockdev";
    return;
#endif
  }
  if (options.record_wire) bus = std::make_shared<RecordingUsbBus>(bus, shared_);
  // The library's opens reach this rig's channel through the hooked one, made once per channel.
  std::weak_ptr<Shared> weak = shared_;
  using Channel = std::shared_ptr<platform::DeviceObject>;
  const auto hooked = [weak](Channel channel) -> Channel {
    auto shared = weak.lock();
    if (!shared || !channel) return nullptr;
    std::lock_guard guard(shared->lock);
    if (shared->inner.lock() != channel) {
      shared->inner = channel;
      shared->outer = std::make_shared<HookedChannel>(channel, shared);
    }
    return shared->outer;
  };
  if (options.transport == RigTransport::Zoldock) {
#ifdef ZOLARIA_RIG_ZOLDOCK
    dock::driver::ZolDockOptions zd;
    zd.identity = model_->settings().identity;
    auto driver = std::make_shared<dock::driver::ZolDock>(bus, zd);
    driver_ = driver;
    dock::driver::ZolDock* zoldock = driver.get();
    // The newest provider of a path or a listing answers, so the library finds this rig's dock
    // and no other transport's.
    provider_ = platform::RegisterDeviceProvider(
        {"card library test rig", dock::driver::IsZolDockPath,
         [zoldock, hooked](const std::string& path) { return hooked(zoldock->Open(path)); }});
    discovery_ = platform::RegisterDeviceInterfaceProvider(
        {"zoldock", dock::GUID_DOCK_INTERFACE, [zoldock](uint32_t) { return zoldock->DevicePaths(); }, nullptr});
    discovery_aside_ = platform::RegisterDeviceInterfaceProvider(
        {"zolpipe", dock::GUID_DOCK_INTERFACE, [](uint32_t) { return std::vector<std::string>{}; }, nullptr});
    const auto paths = zoldock->DevicePaths();
    if (paths.empty()) {
      error_ = "zoldock lists no dock";
      return;
    }
    state_ = std::make_unique<DeviceState>();
    state_->interface_detail = MakeInterfaceDetail(paths.front());
    ok_ = true;
#else
    error_ = "built without zoldock";
#endif
    return;
  }
  dock::shim::ZolpipeOptions zo;
  zo.read_only = false;
  zo.log_folder = folder_.path();
  zo.identity = model_->settings().identity;
  pipe_ = std::make_unique<dock::shim::Zolpipe>(bus, zo);

  dock::shim::Zolpipe* pipe = pipe_.get();
  provider_ = platform::RegisterDeviceProvider(
      {"card library test rig", dock::shim::IsZolpipePath,
       [pipe, hooked](const std::string& path) { return hooked(pipe->Open(path)); }});
  // The rig's dock is the one discovery lists (the newest provider of a name answers).
  discovery_ = platform::RegisterDeviceInterfaceProvider(
      dock::shim::Zolpipe::InterfaceProvider([pipe]() -> dock::shim::Zolpipe& { return *pipe; }));
  state_ = std::make_unique<DeviceState>();
  state_->interface_detail = MakeInterfaceDetail(dock::shim::kZolpipePath);
  ok_ = true;
}

DockRig::~DockRig() {
  if (provider_ != 0) platform::UnregisterDeviceProvider(provider_);
  if (discovery_ != 0) platform::UnregisterDeviceInterfaceProvider(discovery_);
  if (discovery_aside_ != 0) platform::UnregisterDeviceInterfaceProvider(discovery_aside_);
  if (state_) CloseDevice(*state_);
  state_.reset();
  // The hooked channel holds the shared record; let go of it here, or the two keep each other.
  std::shared_ptr<platform::DeviceObject> outer;
  {
    std::lock_guard guard(shared_->lock);
    outer = std::move(shared_->outer);
  }
  outer.reset();
  pipe_.reset();
  driver_.reset();
  testbed_.reset();
}

std::vector<uint8_t> DockRig::CardBytes(uint32_t address, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  if (!model_->card().Read(address, bytes)) bytes.clear();
  return bytes;
}

void DockRig::WriteCard(uint32_t address, std::span<const uint8_t> bytes) { model_->card().Write(address, bytes); }

std::vector<WireRecord> DockRig::Wire() const {
  std::lock_guard guard(shared_->lock);
  return shared_->wire;
}

std::vector<WireRecord> DockRig::Vendor(uint8_t request) const {
  std::vector<WireRecord> found;
  for (auto& record : Wire())
    if (record.kind == WireRecord::Vendor && record.request == request) found.push_back(record);
  return found;
}

std::vector<size_t> DockRig::BulkOutSizes() const {
  std::vector<size_t> sizes;
  for (auto& record : Wire())
    if (record.kind == WireRecord::BulkOut) sizes.push_back(record.size);
  return sizes;
}

void DockRig::ClearWire() {
  std::lock_guard guard(shared_->lock);
  shared_->wire.clear();
  shared_->requests.clear();
}

void DockRig::SetHook(RequestHook hook) {
  std::lock_guard guard(shared_->lock);
  shared_->hook = std::move(hook);
}

void DockRig::SetBulkHook(BulkHook hook) {
  std::lock_guard guard(shared_->lock);
  shared_->bulk_hook = std::move(hook);
}

void DockRig::SetBulkDoneHook(BulkDoneHook hook) {
  std::lock_guard guard(shared_->lock);
  shared_->bulk_done_hook = std::move(hook);
}

uint32_t DockRig::Requests(uint32_t code) const {
  std::lock_guard guard(shared_->lock);
  auto it = shared_->requests.find(code);
  return it == shared_->requests.end() ? 0 : it->second;
}

std::string DockRig::LogText() const {
  if (!pipe_) return {};
  std::ifstream in(pipe_->log().file());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void DockRig::Unplug() {
  model_->Unplug();
#ifdef ZOLARIA_WITH_UMOCKDEV
  if (testbed_) std::static_pointer_cast<dock::testing::UmockdevUsb>(testbed_)->Unplug();
#endif
}

bool OpenConnected(DockRig& rig) {
  if (!OpenDevice(rig.state()) || !RequestConnect(rig.state())) return false;
  for (int i = 0; i < 500; ++i) {
    if (rig.model().Status().ready()) {
      rig.state().connected_flag = 1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

SongFile MakeSong(const zolaria::testing::TempFolder& folder, const std::string& name, uint32_t bytes,
                  uint32_t offset, std::vector<uint8_t> substitute_header) {
  SongFile song;
  song.path = folder / name;
  std::vector<uint8_t> file(offset + bytes);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 31 + i / 509) ^ 0xA5);
  std::ofstream(song.path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
  song.audio = substitute_header;
  song.audio.insert(song.audio.end(), file.begin() + offset, file.end());
  std::memset(&song.record, 0, sizeof song.record);
  std::strncpy(song.record.source_path, song.path.c_str(), sizeof song.record.source_path - 1);
  song.record.file_size = offset + bytes;
  song.record.audio_offset = offset;
  if (!substitute_header.empty()) {
    song.record.low_sampling = 1;
    song.record.substitute_header_length = static_cast<uint32_t>(substitute_header.size());
    std::copy(substitute_header.begin(), substitute_header.end(), song.record.substitute_header);
  }
  return song;
}

}  // namespace cardlib::testing
