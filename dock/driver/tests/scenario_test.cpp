// The driver model over the emulated dock: the behaviour the card library can observe, with a
// USB layer in between that can hold the dock's bulk OUT transfers back, delay one vendor
// request and record every control request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "dock/driver/tests/driver_rigs.hpp"
#include "dock/driver/tests/listed_dock_paths.hpp"
#include "dock/driver/zoldock.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"
#include "testing/temp_folder.hpp"

namespace dock::driver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::GetLastError;

// What the hooks do; shared by every device the bus opens.
struct Hooks {
  std::atomic<bool> hold_out{false};
  std::atomic<int> delayed_request{-1};
  std::atomic<uint32_t> delay_ms{0};
  std::atomic<int> serial_index{-1};       // the device descriptor names this serial string
  std::atomic<int> interface_count{-1};    // the configuration claims this many interfaces
  std::atomic<int> controls_aborted{0};    // delayed requests an abort of the control pipe ended
  std::atomic<bool> keep_timeouts{true};   // the delay ends at the transfer's own time-out
  std::atomic<uint32_t> vendor_timeout_ms{0};  // the time-out the last vendor request was given
  std::mutex m;
  std::condition_variable control_abort;
  uint64_t control_aborts = 0;  // AbortPipe(0) calls so far, under `m`
  std::vector<SetupPacket> controls;
  std::vector<SetupPacket> Controls() {
    std::lock_guard lock(m);
    return controls;
  }
};

class HookedDevice final : public usb::UsbDevice {
 public:
  HookedDevice(std::unique_ptr<usb::UsbDevice> inner, std::shared_ptr<Hooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  ~HookedDevice() override {
    std::vector<Held> held;
    {
      std::lock_guard lock(m_);
      held.swap(held_);
    }
    for (auto& h : held) h.transfer.done({usb::UsbStatus::Cancelled, 0});
  }
  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) override {
    {
      std::lock_guard lock(hooks_->m);
      hooks_->controls.push_back(setup);
    }
    // A dock that does not answer for a while, behind a backend that keeps the transfer's
    // time-out and ends it when the control pipe is aborted.
    if (setup.type() == USB_TYPE_VENDOR) hooks_->vendor_timeout_ms = timeout_ms;
    if (setup.type() == USB_TYPE_VENDOR && setup.request == hooks_->delayed_request.load()) {
      const uint32_t delay = hooks_->delay_ms.load();
      const bool bounded = hooks_->keep_timeouts && timeout_ms != usb::kNoTimeout && timeout_ms < delay;
      std::unique_lock lock(hooks_->m);
      const uint64_t aborts = hooks_->control_aborts;
      if (hooks_->control_abort.wait_for(lock, std::chrono::milliseconds(bounded ? timeout_ms : delay),
                                         [&] { return hooks_->control_aborts != aborts; })) {
        ++hooks_->controls_aborted;
        return {usb::UsbStatus::Cancelled, 0};
      }
      if (bounded) return {usb::UsbStatus::Timeout, 0};
    }
    return inner_->Control(setup, data, timeout_ms);
  }
  void SetPipeTimeout(uint8_t endpoint, uint32_t ms) override { inner_->SetPipeTimeout(endpoint, ms); }
  usb::UsbResult BulkWrite(uint8_t e, std::span<const uint8_t> d) override { return inner_->BulkWrite(e, d); }
  usb::UsbResult BulkRead(uint8_t e, std::span<uint8_t> d) override { return inner_->BulkRead(e, d); }
  usb::UsbResult InterruptRead(uint8_t e, std::span<uint8_t> d) override { return inner_->InterruptRead(e, d); }
  usb::UsbStatus AbortPipe(uint8_t endpoint) override {
    if (endpoint == EP_BULK_OUT) CancelHeld(std::nullopt);
    if (endpoint == 0) {
      std::lock_guard lock(hooks_->m);
      ++hooks_->control_aborts;
      hooks_->control_abort.notify_all();
    }
    return inner_->AbortPipe(endpoint);
  }
  usb::UsbStatus ResetPipe(uint8_t endpoint) override { return inner_->ResetPipe(endpoint); }
  std::optional<std::vector<uint8_t>> DeviceDescriptor() override {
    auto d = inner_->DeviceDescriptor();
    if (d && hooks_->serial_index >= 0) (*d)[16] = static_cast<uint8_t>(hooks_->serial_index.load());
    return d;
  }
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t i) override {
    auto d = inner_->ConfigDescriptor(i);
    if (d && hooks_->interface_count >= 0) (*d)[4] = static_cast<uint8_t>(hooks_->interface_count.load());
    return d;
  }
  usb::UsbResult StringDescriptor(uint8_t i, uint16_t l, std::span<uint8_t> o) override {
    return inner_->StringDescriptor(i, l, o);
  }
  std::optional<usb::TransferId> Submit(usb::AsyncTransfer transfer) override {
    std::lock_guard lock(m_);
    const usb::TransferId id = ++next_;
    if (transfer.endpoint == EP_BULK_OUT && hooks_->hold_out) {
      held_.push_back({id, std::move(transfer)});
      return id;
    }
    auto inner = inner_->Submit(std::move(transfer));
    if (!inner) return std::nullopt;
    ids_[id] = *inner;
    return id;
  }
  void Cancel(usb::TransferId id) override {
    if (CancelHeld(id)) return;
    std::optional<usb::TransferId> inner;
    {
      std::lock_guard lock(m_);
      if (auto it = ids_.find(id); it != ids_.end()) inner = it->second;
    }
    if (inner) inner_->Cancel(*inner);
  }
  // The held transfers go to the dock.
  void Release() {
    std::vector<Held> held;
    {
      std::lock_guard lock(m_);
      held.swap(held_);
    }
    for (auto& h : held) {
      auto inner = inner_->Submit(std::move(h.transfer));
      std::lock_guard lock(m_);
      if (inner) ids_[h.id] = *inner;
    }
  }

 private:
  struct Held {
    usb::TransferId id;
    usb::AsyncTransfer transfer;
  };
  // Without an id all held transfers go. True means that at least one was held, which tells Cancel
  // that it need not ask the inner device.
  bool CancelHeld(std::optional<usb::TransferId> id) {
    std::vector<Held> gone;
    {
      std::lock_guard lock(m_);
      for (auto it = held_.begin(); it != held_.end();) {
        if (!id || it->id == *id) {
          gone.push_back(std::move(*it));
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Completed outside the lock with 0 bytes moved, since the dock saw nothing of them.
    for (auto& h : gone) h.transfer.done({usb::UsbStatus::Cancelled, 0});
    return !gone.empty();
  }
  std::unique_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<Hooks> hooks_;
  std::mutex m_;
  std::vector<Held> held_;
  std::map<usb::TransferId, usb::TransferId> ids_;
  usb::TransferId next_ = 0;
};

// Several emulated docks on one bus, each at a bus position of its own, behind the hooks.
class HookedBus final : public usb::UsbBus {
 public:
  explicit HookedBus(std::shared_ptr<Hooks> hooks) : hooks_(std::move(hooks)) {}
  void Add(std::shared_ptr<emulator::EmulatedUsbBus> bus) {
    std::lock_guard lock(m_);
    buses_.push_back(std::move(bus));
  }
  // The position in buses_ gives each dock its port: the first is at 1-1, the second at 1-2.
  // Without that, two emulated docks could not be told apart by their place on the bus.
  std::vector<usb::UsbDeviceInfo> List() override {
    std::vector<usb::UsbDeviceInfo> all;
    std::lock_guard lock(m_);
    for (size_t i = 0; i < buses_.size(); ++i)
      for (auto info : buses_[i]->List()) all.push_back(Placed(info, i));
    return all;
  }
  std::unique_ptr<usb::UsbDevice> Open(const usb::UsbDeviceInfo& info) override {
    std::shared_ptr<emulator::EmulatedUsbBus> bus;
    {
      std::lock_guard lock(m_);
      // The path is left alone when a dock is given its port, so it still identifies the bus. The
      // inner bus is then opened with its own info and not with the changed one.
      for (const auto& b : buses_)
        if (b->Info().path == info.path) bus = b;
    }
    if (!bus) return nullptr;
    auto inner = bus->Open(bus->Info());
    if (!inner) return nullptr;
    auto device = std::make_unique<HookedDevice>(std::move(inner), hooks_);
    std::lock_guard lock(m_);
    // The caller owns the device and this list only borrows it, so Release is for tests in which
    // every device opened so far is still alive.
    devices_.push_back(device.get());
    return device;
  }
  bool WatchHotplug(std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)> notify) override {
    std::lock_guard lock(m_);
    // Covers the docks added so far; one added later is not watched, so all of them have to be in
    // place before the driver starts. The events carry the same port as List gives, which lets the
    // driver match a departure to its arrival.
    for (size_t i = 0; i < buses_.size(); ++i)
      buses_[i]->WatchHotplug([notify, i](usb::HotplugEvent e, const usb::UsbDeviceInfo& info) { notify(e, Placed(info, i)); });
    return true;
  }
  // Releases the bulk OUT transfers held on the devices opened last (the live ones).
  void Release() {
    // Cleared first, so that transfers the driver submits while the held ones complete go straight
    // to the dock and are not held again.
    hooks_->hold_out = false;
    std::lock_guard lock(m_);
    for (auto* d : devices_) d->Release();
  }

 private:
  static usb::UsbDeviceInfo Placed(usb::UsbDeviceInfo info, size_t i) {
    info.port_path = "1-" + std::to_string(i + 1);
    return info;
  }
  std::shared_ptr<Hooks> hooks_;
  std::mutex m_;
  std::vector<std::shared_ptr<emulator::EmulatedUsbBus>> buses_;
  std::vector<HookedDevice*> devices_;  // released only while their docks are in place
};

// i * 131 alone repeats every 256 bytes, which would make all 512-byte blocks equal. The shifted
// index tells them apart: with seed 3, byte 0 is 3 and byte 512 is 3 ^ 1 = 2, so a block written
// to the wrong place shows.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
  return data;
}

struct Events {
  std::array<std::shared_ptr<platform::Event>, 4> e;
  Events() {
    // Manual reset, not set at first. The tests wait for an event and then ask Only about it,
    // which needs the event to stay set after the wait.
    for (auto& x : e) x = platform::Event::Create(true, false);
  }
  std::array<uint8_t, 16> Encode() const {
    DockEventSet set;
    for (size_t i = 0; i < 4; ++i) set.events[i] = e[i]->handle();
    return set.Encode();
  }
  // Looks at the present state without waiting. A slot of -1 matches none of the four, so Only(-1)
  // asks that no event is set.
  bool Only(int slot) const {
    for (int i = 0; i < 4; ++i)
      if (e[static_cast<size_t>(i)]->IsSet() != (i == slot)) return false;
    return true;
  }
};

class DriverScenario : public ::testing::Test {
 protected:
  std::shared_ptr<emulator::DockModel> AddDock(emulator::DockSettings settings = Instant()) {
    auto card = emulator::CardImage::Create(folder_ / ("card" + std::to_string(models_.size()) + ".img"), 4u << 20);
    EXPECT_TRUE(card.image);
    auto model = std::make_shared<emulator::DockModel>(card.image, settings);
    bus_->Add(std::make_shared<emulator::EmulatedUsbBus>(model));
    models_.push_back(model);
    return model;
  }
  static emulator::DockSettings Instant() {
    emulator::DockSettings s;
    s.speed = emulator::BusSpeed::Instant;
    s.connect_delay_ms = 20;
    return s;
  }
  void StartDriver(bool publish = false, std::string port_path = {}) {
    ZolDockOptions options;
    options.identity = models_[0]->settings().identity;
    options.publish_interfaces = publish;
    options.port_path = std::move(port_path);
    dock_ = std::make_unique<ZolDock>(bus_, options);
    dock_->Settle();
  }
  std::shared_ptr<DockChannel> OpenUnit(uint32_t n = 0) {
    return dock_->Open(kDockWin32Prefix + std::to_string(n) + kUnitSuffix);
  }
  bool Ioctl(DockChannel& ch, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* n = nullptr) {
    return ch.DeviceIoControl(code, in, out, n);
  }
  std::optional<WatchStatus> Status(DockChannel& ch) {
    std::array<uint8_t, 4> in{}, out{};
    uint32_t n = 0;
    if (!Ioctl(ch, IOCTL_DOCK_GET_WATCH_STATUS, in, out, &n)) return std::nullopt;
    return WatchStatus::Decode(out);
  }
  bool Connect(DockChannel& ch) {
    std::array<uint8_t, 1> in{}, answer{};
    if (!Ioctl(ch, IOCTL_DOCK_CONNECT, in, answer) || answer[0] == 0) return false;
    for (int i = 0; i < 300; ++i) {
      auto s = Status(ch);
      if (s && s->connected() && s->ready()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool WaitReady(DockChannel& ch) {
    for (int i = 0; i < 500; ++i) {
      auto s = Status(ch);
      if (!s || s->failed()) return false;
      if (s->ready()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool Condition(DockChannel& ch, uint32_t code, uint32_t start, uint32_t length) {
    const auto range = TransferCondition::ForRange(start, length).Encode();
    std::array<uint8_t, 16> none{};
    return Ioctl(ch, code, range, none);
  }
  template <typename Pred>
  static bool Eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return pred();
  }
  DockDevice::Snapshot Snap(uint32_t n = 0) { return dock_->Device(n)->snapshot(); }

  // Ends the driver while the docks, the bus and the folder with the card images are still there.
  // Channels and events local to the test body are gone by then.
  void TearDown() override { dock_.reset(); }

  zolaria::testing::TempFolder folder_;
  std::shared_ptr<Hooks> hooks_ = std::make_shared<Hooks>();
  std::shared_ptr<HookedBus> bus_ = std::make_shared<HookedBus>(hooks_);
  std::vector<std::shared_ptr<emulator::DockModel>> models_;
  std::unique_ptr<ZolDock> dock_;
};

TEST_F(DriverScenario, TwoDocksAreUsbiport0And1EachWithItsOwnInterfaceInstance) {
  AddDock();
  AddDock();
  StartDriver();
  EXPECT_EQ(dock_->DeviceNumbers(), (std::vector<uint32_t>{0, 1}));
  const auto paths = dock_->DevicePaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(dock_->Device(1)->device_name(), "\\Device\\USBIPORT1");
  EXPECT_EQ(dock_->Device(1)->link_name(), "\\DosDevices\\USBIPORT1");
  // Each path and each link reaches its own dock.
  auto by_path = dock_->Open(paths[1] + kUnitSuffix);
  ASSERT_NE(by_path, nullptr);
  auto by_link = OpenUnit(0);
  ASSERT_NE(by_link, nullptr);
  EXPECT_NE(by_path, by_link);
  std::array<uint8_t, 16> none{}, cid0{}, cid1{};
  ASSERT_TRUE(Ioctl(*by_link, IOCTL_DOCK_GET_CID, none, cid0));
  ASSERT_TRUE(Ioctl(*by_path, IOCTL_DOCK_GET_CID, none, cid1));
  EXPECT_EQ(cid0, models_[0]->card().cid());
  EXPECT_EQ(cid1, models_[1]->card().cid());
  by_path->Close();
  by_link->Close();

  // The first dock leaves: its number is free again for the next one.
  models_[0]->Unplug();
  // There is no Settle before this check: the path has to be gone by the time Unplug returns.
  EXPECT_EQ(dock_->DevicePaths(), std::vector<std::string>{paths[1]});
  EXPECT_EQ(OpenUnit(0), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  models_[0]->Replug();
  // The arrival is posted work, so it has to finish before the number is looked up.
  dock_->Settle();
  EXPECT_EQ(dock_->DevicePaths().size(), 2u);
  EXPECT_NE(dock_->Device(0), nullptr);
  EXPECT_NE(OpenUnit(0), nullptr);
}

// --dock usb:PORT: of several docks only the one at that bus position is served, also when it
// comes back.
TEST_F(DriverScenario, ABusPositionServesOnlyTheDockThere) {
  AddDock();
  AddDock();
  StartDriver(false, "1-2");
  EXPECT_EQ(dock_->DeviceNumbers(), std::vector<uint32_t>{0});
  auto ch = OpenUnit(0);
  ASSERT_NE(ch, nullptr);
  std::array<uint8_t, 16> none{}, cid{};
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_CID, none, cid));
  EXPECT_EQ(cid, models_[1]->card().cid());
  ch->Close();
  models_[0]->Unplug();
  models_[0]->Replug();
  models_[1]->Unplug();
  dock_->Settle();
  EXPECT_TRUE(dock_->DeviceNumbers().empty()) << "the dock elsewhere is not taken in its place";
  models_[1]->Replug();
  dock_->Settle();
  EXPECT_EQ(dock_->DeviceNumbers(), std::vector<uint32_t>{0});
}

TEST_F(DriverScenario, EachDocksInterfaceInstanceIsInThePlatformsDiscoveryWhileTheDockIsThere) {
  AddDock();
  AddDock();
  // The platform's discovery belongs to the whole process, so an entry left by something else
  // would spoil the comparisons below.
  ASSERT_TRUE(ListedDockPaths().empty());
  StartDriver(true);
  const auto paths = dock_->DevicePaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(ListedDockPaths(), paths);
  auto channel = dock_->Open(ListedDockPaths()[1] + kUnitSuffix);
  ASSERT_NE(channel, nullptr) << "a listed path opens its dock";
  std::array<uint8_t, 16> none{}, cid{};
  ASSERT_TRUE(Ioctl(*channel, IOCTL_DOCK_GET_CID, none, cid));
  EXPECT_EQ(cid, models_[1]->card().cid());
  models_[0]->Unplug();
  dock_->Settle();
  EXPECT_EQ(ListedDockPaths(), std::vector<std::string>{paths[1]});
  dock_.reset();
  EXPECT_TRUE(ListedDockPaths().empty()) << "nothing is left listed";
}

TEST(DriverNames, TheFirstNumberWhoseNameAndLinkAreFreeAndNoneWhenAllAreTaken) {
  class Taken : public kernel::DeviceObject {
   public:
    void Dispatch(kernel::Irp& irp) override { irp.Complete(kernel::STATUS_SUCCESS); }
  };
  kernel::ObjectManager objects;
  objects.CreateDevice("\\Device\\USBIPORT0", std::make_shared<Taken>());
  // The link points at another device, which shows that a free device name is not enough: the link
  // name must be free too.
  objects.CreateSymbolicLink("\\DosDevices\\USBIPORT1", "\\Device\\Elsewhere");
  std::shared_ptr<DockDevice> device;
  ASSERT_EQ(DockDevice::Add(objects, nullptr, "USB#A", &device), kernel::STATUS_SUCCESS);
  EXPECT_EQ(device->number(), 2u) << "0 has its name taken, 1 its link";
  EXPECT_EQ(objects.EnabledInterfaces(GUID_DOCK_INTERFACE), std::vector<std::string>{device->interface_name()});
  // Together with 0, 1 and the device that got 2, this takes every number up to 127, the last one
  // tried.
  for (uint32_t n = 3; n <= 127; ++n)
    objects.CreateDevice("\\Device\\USBIPORT" + std::to_string(n), std::make_shared<Taken>());
  std::shared_ptr<DockDevice> none;
  EXPECT_EQ(DockDevice::Add(objects, nullptr, "USB#B", &none), kernel::STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DriverScenario, StartReadsTheSerialNumberTextAndRefusesMoreThanFourInterfaces) {
  auto model = AddDock();
  hooks_->serial_index = kInterfaceNameString;
  StartDriver();
  // 64 bytes less the 2-byte descriptor header leave 62, which is 31 characters of two bytes each.
  EXPECT_EQ(Snap().serial, usb::StringDescriptorText(*model->StringDescriptor(kInterfaceNameString, 0x0409)).substr(0, 31))
      << "the low bytes of the characters a 64-byte request holds";
  EXPECT_TRUE(Snap().configured);
  EXPECT_EQ(Snap().machine.state, DockState::NoWatch);
  EXPECT_TRUE(Snap().report_pending);

  ASSERT_EQ(dock_->StopDevice(0), kernel::STATUS_SUCCESS);
  // Changed between stop and start because the configuration is read at the start. Five is the
  // first number over the limit.
  hooks_->interface_count = 5;
  EXPECT_NE(dock_->StartDevice(0), kernel::STATUS_SUCCESS);
  EXPECT_FALSE(Snap().configured);
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr) << "the device is there, unconfigured";
  std::array<uint8_t, 4> in{}, out{};
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_GET_ALT_SETTING, in, out));
  EXPECT_EQ(GetLastError(), platform::ERROR_ACCESS_DENIED) << "STATUS_DELETE_PENDING";
}

TEST_F(DriverScenario, WritesCompleteAtOnceWithWhatFitsAndTheRestGoesAsTheChainDrains) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Connect(*ch));
  const auto data = Pattern(10000, 3);
  ASSERT_TRUE(Condition(*ch, IOCTL_DOCK_SET_WRITE_CONDITION, 0x4200, 10000));
  hooks_->hold_out = true;  // the dock takes nothing for now
  uint32_t moved = 0;
  ASSERT_TRUE(ch->Write(data, &moved));
  EXPECT_EQ(moved, 8192u);
  // A value Write would not give back, so the 0 below proves that the count was written.
  moved = 77;
  EXPECT_TRUE(ch->Write(std::span(data).subspan(8192), &moved)) << "a full queue is no failure";
  EXPECT_EQ(moved, 0u);
  // Bytes stay in the queue until their transfer completes. The chain is held, so all 8192 still
  // count and leave no room for the other 1808.
  EXPECT_EQ(Snap().transmit_queued, 8192u);
  bus_->Release();
  size_t done = 8192;
  const auto end = Clock::now() + 5s;
  while (done < data.size() && Clock::now() < end) {
    ASSERT_TRUE(ch->Write(std::span(data).subspan(done), &moved));
    done += moved;
    if (moved == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(done, data.size());
  // The last write only means that the bytes were queued. The dock must have finished before the
  // card is compared.
  ASSERT_TRUE(WaitReady(*ch));
  std::vector<uint8_t> on_card(data.size());
  ASSERT_TRUE(models_[0]->card().Read(0x4200, on_card));
  EXPECT_EQ(on_card, data);
}

TEST_F(DriverScenario, TheFirstReadAfterAReadConditionGivesNothingAndStartsTheTransfer) {
  auto model = AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Connect(*ch));
  const auto data = Pattern(2048, 8);
  ASSERT_TRUE(model->card().Write(0x4200, data));
  ASSERT_TRUE(Condition(*ch, IOCTL_DOCK_SET_READ_CONDITION, 0x4200, 2048));
  EXPECT_EQ(Snap().machine.state, DockState::ReadAnnounced);
  std::vector<uint8_t> back(2048);
  uint32_t moved = 99;
  ASSERT_TRUE(ch->Read(back, &moved));
  EXPECT_EQ(moved, 0u);
  // Either is right, as the instant dock may have delivered all 2048 bytes before the snapshot is
  // taken.
  EXPECT_TRUE(Eventually([&] { return Snap().receive_queued == 2048 || Snap().receive_pending; }));
  size_t done = 0;
  const auto end = Clock::now() + 5s;
  // A read that moves nothing is no error while the transfer runs, so the loop is bounded by time
  // and not by the number of reads.
  while (done < back.size() && Clock::now() < end) {
    ASSERT_TRUE(ch->Read(std::span(back).subspan(done), &moved));
    done += moved;
  }
  EXPECT_EQ(back, data);
  ASSERT_TRUE(WaitReady(*ch));
  EXPECT_EQ(Snap().machine.state, DockState::Connected) << "the status read settles state 5";
}

TEST_F(DriverScenario, AStallOnBulkOutFailsTheNextWriteAsNotReadyAndTheOneAfterWorks) {
  auto model = AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Connect(*ch));
  ASSERT_TRUE(Condition(*ch, IOCTL_DOCK_SET_WRITE_CONDITION, 0x4200, 1024));
  emulator::DockFaults stall;
  stall.stall_endpoint = EP_BULK_OUT;
  // Set after the condition was accepted, so the stall hits the data and not the request before
  // it.
  model->SetFaults(stall);
  const auto data = Pattern(512, 1);
  uint32_t moved = 0;
  ASSERT_TRUE(ch->Write(data, &moved));
  EXPECT_EQ(moved, 512u) << "queued; the stall comes back later";
  ASSERT_TRUE(Eventually([&] { return Snap().marks.stall_out; }));
  // Lifted before the next write, so that the reset pipe works again. That write reports the old
  // stall, takes none of its bytes and resets the pipe; the one after it is queued as usual.
  model->SetFaults({});
  moved = 5;
  EXPECT_FALSE(ch->Write(data, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_NOT_READY);
  EXPECT_EQ(moved, 0u);
  EXPECT_FALSE(Snap().marks.stall_out) << "the pipe was reset";
  EXPECT_TRUE(ch->Write(data, &moved));
  EXPECT_EQ(moved, 512u);
}

TEST_F(DriverScenario, StopWithEventsRegisteredSignalsSlot0AndTearsDownAfterHalfASecond) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  Events events;
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_REGISTER_EVENTS, events.Encode(), {}));
  // On a thread of its own, because the stop does not return until the channel has had its half
  // second.
  auto stopping = std::async(std::launch::async, [&] { return dock_->StopDevice(0); });
  ASSERT_TRUE(events.e[0]->Wait(3000));
  const auto signalled = Clock::now();
  EXPECT_TRUE(events.Only(DOCK_EVENT_DEVICE_GONE));
  std::array<uint8_t, 4> in{}, out{};
  EXPECT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_ALT_SETTING, in, out)) << "the channel still works for a while";
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopping.get(), kernel::STATUS_SUCCESS);
  // The clock is read after the waiting thread wakes, a little later than the signal, so the limit
  // is somewhat below 500 ms.
  EXPECT_GE(Clock::now() - signalled, 400ms);
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_GET_ALT_SETTING, in, out));
  EXPECT_EQ(GetLastError(), platform::ERROR_ACCESS_DENIED) << "STATUS_DELETE_PENDING";
  EXPECT_EQ(Snap().machine.state, DockState::NotStarted);
  ch->Close();

  // Started again, the dock serves a new channel.
  ASSERT_EQ(dock_->StartDevice(0), kernel::STATUS_SUCCESS);
  ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(Status(*ch).has_value());
}

TEST_F(DriverScenario, RemoveWithEventsRegisteredSignalsSlot0ThenRefusesWithDeletePending) {
  auto model = AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  Events events;
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_REGISTER_EVENTS, events.Encode(), {}));
  const auto t0 = Clock::now();
  model->Unplug();
  ASSERT_TRUE(events.e[0]->Wait(3000));
  EXPECT_TRUE(events.Only(DOCK_EVENT_DEVICE_GONE));
  dock_->Settle();
  // Timed from before the unplug, so this limit can be nearer the half second than the one in the
  // stop test.
  EXPECT_GE(Clock::now() - t0, 450ms);
  EXPECT_FALSE(Status(*ch).has_value());
  EXPECT_EQ(GetLastError(), platform::ERROR_ACCESS_DENIED);
  uint32_t moved = 0;
  std::array<uint8_t, 4> b{};
  EXPECT_FALSE(ch->Write(b, &moved));
  EXPECT_EQ(GetLastError(), platform::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(dock_->DevicePaths().empty());
}

TEST_F(DriverScenario, ASleepQueryIsRefusedWhileTheDockIsOpenAndTheReportStopsInSleep) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(dock_->SetSystemPower(kernel::SystemPowerState::Sleeping3), kernel::STATUS_DEVICE_POWER_FAILURE);
  EXPECT_EQ(kernel::Win32ErrorOf(kernel::STATUS_DEVICE_POWER_FAILURE), platform::ERROR_NOT_READY);
  // A refused query must leave everything as it was: full power, with the report transfer still
  // running.
  EXPECT_EQ(Snap().power, kernel::DevicePowerState::D0);
  EXPECT_TRUE(Snap().report_pending);
  ch->Close();

  ASSERT_EQ(dock_->SetSystemPower(kernel::SystemPowerState::Sleeping3), kernel::STATUS_SUCCESS);
  EXPECT_EQ(Snap().power, kernel::DevicePowerState::D3);
  // Polled, because the cancelled report transfer may complete a little after the power change has
  // returned.
  EXPECT_TRUE(Eventually([&] { return !Snap().report_pending; })) << "no polling away from full power";
  EXPECT_EQ(dock_->ArmWake(0), kernel::STATUS_PENDING) << "armed until the dock wakes";
  EXPECT_TRUE(Snap().wake_armed);
  // One wait-wake at a time: the second is turned away and the first stays armed until SignalWake.
  EXPECT_EQ(dock_->ArmWake(0), kernel::STATUS_DEVICE_BUSY);
  dock_->SignalWake(0);
  EXPECT_FALSE(Snap().wake_armed);

  ASSERT_EQ(dock_->SetSystemPower(kernel::SystemPowerState::Working), kernel::STATUS_SUCCESS);
  EXPECT_EQ(Snap().power, kernel::DevicePowerState::D0);
  EXPECT_TRUE(Snap().report_pending);
  EXPECT_EQ(dock_->ArmWake(0), kernel::STATUS_INVALID_DEVICE_STATE) << "no wait-wake at full power";
}

TEST_F(DriverScenario, AbortCancelsTheChainDropsTheQueuesAndSendsRequest3WithValue0Then1) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Connect(*ch));
  ASSERT_TRUE(Condition(*ch, IOCTL_DOCK_SET_WRITE_CONDITION, 0x4200, 8192));
  // Keeps the chain from finishing, so the abort has a pending transfer and queued bytes to deal
  // with.
  hooks_->hold_out = true;
  uint32_t moved = 0;
  // The pattern is a temporary that ends with this statement while the transfer is still held, so
  // the driver must have copied the bytes.
  ASSERT_TRUE(ch->Write(Pattern(4096, 2), &moved));
  ASSERT_TRUE(Snap().transmit_pending);
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_ABORT_TRANSFER, {}, {})) << "error " << GetLastError();
  const auto s = Snap();
  EXPECT_FALSE(s.transmit_pending);
  EXPECT_EQ(s.transmit_queued, 0u);
  EXPECT_EQ(s.machine.state, DockState::Connected) << "a connected watch was last seen";
  std::vector<std::pair<int, int>> aborts;
  bool cleared_out = false;
  for (const auto& c : hooks_->Controls()) {
    if (c.type() == USB_TYPE_VENDOR && c.request == DOCK_REQ_ABORT) aborts.emplace_back(c.request_type, c.value);
    // Resetting a pipe shows on the bus as a clear-feature request whose index is the endpoint
    // address.
    if (c.request == USB_REQ_CLEAR_FEATURE && c.index == EP_BULK_OUT) cleared_out = true;
  }
  // 0x41 is a vendor request from host to device, addressed to the interface. The list must match
  // exactly, so a third abort or the other order fails.
  EXPECT_EQ(aborts, (std::vector<std::pair<int, int>>{{0x41, 0}, {0x41, 1}}));
  EXPECT_TRUE(cleared_out) << "the OUT pipe was reset";
}

TEST_F(DriverScenario, AbortAndCloseEndAReceiveTransferTheDockNeverAnswers) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  // No read condition: the dock has nothing to send, and the receive transfer stays pending.
  std::vector<uint8_t> buffer(1000);
  uint32_t moved = 7;
  ASSERT_TRUE(ch->Read(buffer, &moved));
  EXPECT_EQ(moved, 0u);
  ASSERT_TRUE(Eventually([&] { return Snap().receive_pending; }));
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_ABORT_TRANSFER, {}, {}));
  EXPECT_FALSE(Snap().receive_pending);
  bool cleared_in = false;
  for (const auto& c : hooks_->Controls())
    if (c.request == USB_REQ_CLEAR_FEATURE && c.index == EP_BULK_IN) cleared_in = true;
  EXPECT_TRUE(cleared_in) << "the IN pipe was reset";

  // The same again for Close, which also shows that a receive transfer can be started after the
  // abort.
  ASSERT_TRUE(ch->Read(buffer, &moved));
  ASSERT_TRUE(Eventually([&] { return Snap().receive_pending; }));
  const auto t0 = Clock::now();
  ch->Close();
  EXPECT_LT(Clock::now() - t0, 2s) << "a pending receive transfer is cancelled, not waited for";
  EXPECT_FALSE(Snap().receive_pending);
  EXPECT_FALSE(Snap().channel_open);
}

TEST_F(DriverScenario, WatchStatusWaitsForTheBulkTrafficUnderWay) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Connect(*ch));
  ASSERT_TRUE(Condition(*ch, IOCTL_DOCK_SET_WRITE_CONDITION, 0x4200, 2048));
  hooks_->hold_out = true;
  uint32_t moved = 0;
  ASSERT_TRUE(ch->Write(Pattern(2048, 4), &moved));
  // The status request blocks while bulk data is under way, so it runs on another thread and this
  // one stays free to release the transfers.
  auto status = std::async(std::launch::async, [&] { return Status(*ch); });
  EXPECT_EQ(status.wait_for(300ms), std::future_status::timeout) << "held while the chain runs";
  bus_->Release();
  ASSERT_EQ(status.wait_for(5s), std::future_status::ready);
  const auto s = status.get();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->present());
}

TEST_F(DriverScenario, ARequestTheDockDoesNotAnswerIsCancelledAfterASecond) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  hooks_->delay_ms = 2500;
  hooks_->delayed_request = DOCK_REQ_GET_CID;
  std::array<uint8_t, 16> none{}, cid{};
  const auto t0 = Clock::now();
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_GET_CID, none, cid));
  const auto took = Clock::now() - t0;
  EXPECT_EQ(GetLastError(), platform::ERROR_OPERATION_ABORTED);
  EXPECT_GE(took, 900ms);
  // Below the 2500 ms the dock would need, which shows that the driver gave up by itself and did
  // not wait for the late answer.
  EXPECT_LT(took, 2400ms);
  hooks_->delayed_request = -1;
}

// The request after a cancelled one is served: the cancel ended the transfer the dock left
// unanswered, so the control work behind it does not wait for the transfer's own time-out.
TEST_F(DriverScenario, ACancelledRequestEndsItsTransferAndTheNextRequestIsServed) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  std::array<uint8_t, 16> none{}, cid{}, csd{};
  uint32_t n = 0;
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_CSD, none, csd, &n));
  EXPECT_EQ(hooks_->vendor_timeout_ms.load(), kVendorTransferBoundMs) << "no transfer long outlasts its request";
  // A backend that would keep the transfer for the whole delay: only the cancel can end it.
  hooks_->keep_timeouts = false;
  hooks_->delay_ms = 3000;
  hooks_->delayed_request = DOCK_REQ_GET_CID;
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_GET_CID, none, cid));
  EXPECT_EQ(GetLastError(), platform::ERROR_OPERATION_ABORTED);
  n = 0;
  EXPECT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_CSD, none, csd, &n)) << "last error " << GetLastError();
  EXPECT_EQ(n, csd.size());
  EXPECT_EQ(hooks_->controls_aborted.load(), 1) << "the cancel reached the transfer with the backend";
  hooks_->delayed_request = -1;
}

TEST_F(DriverScenario, OpensWithoutTheUnitNumberAreCountedAndObeySharing) {
  AddDock();
  StartDriver();
  const std::string bare = std::string(kDockWin32Prefix) + "0";
  const uint32_t shared = kernel::FILE_SHARE_READ | kernel::FILE_SHARE_WRITE;
  auto a = dock_->CreateFile(bare, shared);
  ASSERT_NE(a, nullptr);
  // Share mode 0 asks for the device alone, which cannot be granted while another file is open.
  EXPECT_EQ(dock_->CreateFile(bare, 0), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_SHARING_VIOLATION);
  std::array<uint8_t, 4> in{}, out{};
  // An open without a unit number gives a file but no channel, so the dock's requests are refused
  // on it.
  EXPECT_FALSE(Ioctl(*a, IOCTL_DOCK_GET_ALT_SETTING, in, out)) << "no channel is open";
  EXPECT_EQ(GetLastError(), platform::ERROR_ACCESS_DENIED);
  a->Close();
  auto exclusive = dock_->CreateFile(bare, 0);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_TRUE(Snap().exclusive);
  EXPECT_EQ(dock_->CreateFile(bare, shared), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_SHARING_VIOLATION);
  auto unit = OpenUnit();
  ASSERT_NE(unit, nullptr) << "the unit open is not counted";
  EXPECT_TRUE(Ioctl(*unit, IOCTL_DOCK_GET_ALT_SETTING, in, out));
  exclusive->Close();
  // The unit is still open here, and the count is 0 all the same.
  EXPECT_EQ(Snap().open_count, 0u);
  EXPECT_FALSE(Snap().exclusive);
  EXPECT_EQ(dock_->Open(bare + "\\x"), nullptr);
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_PARAMETER) << "a unit that is not a number";
}

TEST_F(DriverScenario, CloseWaitsForThePendingChainButNotForEver) {
  AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  hooks_->hold_out = true;
  uint32_t moved = 0;
  ASSERT_TRUE(ch->Write(Pattern(1000, 5), &moved));
  const auto t0 = Clock::now();
  ch->Close();
  const auto took = Clock::now() - t0;
  // Close first gives the chain its time and then cancels it. The 100 ms below allow for timer
  // inaccuracy, and the upper limit shows that the wait does end.
  EXPECT_GE(took, std::chrono::milliseconds(kCloseTransmitWaitMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(3 * kCloseTransmitWaitMs));
  const auto s = Snap();
  EXPECT_FALSE(s.channel_open);
  EXPECT_FALSE(s.transmit_pending);
  EXPECT_TRUE(Eventually([&] {
    const auto now = Snap();
    // The count rests at 1, and a pending report adds one more. Both values come from one
    // snapshot, because the report can complete and be sent again at any moment.
    return now.io_count == 1 + (now.report_pending ? 1 : 0);
  })) << "nothing of the channel is left in flight";
}

// The driver's own answers where zolpipe answers otherwise.
TEST_F(DriverScenario, TheDriversAnswersToTheDescriptorAndControlRequests) {
  auto model = AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  std::array<uint8_t, 16> in{}, list{};
  uint32_t n = 0;
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_INTERFACE_LIST, in, list, &n));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(InterfaceEntry::Decode(list), (InterfaceEntry{0, 0, 0xFF, 0})) << "no interface name string";
  std::array<uint8_t, 3> small{};
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_GET_INTERFACE_LIST, in, small));
  EXPECT_EQ(GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);

  std::array<uint8_t, 32> device{};
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, {}, device, &n));
  EXPECT_EQ(n, 18u);
  const auto expected_device = model->DeviceDescriptor();
  EXPECT_TRUE(std::equal(expected_device.begin(), expected_device.end(), device.begin()));
  std::array<uint8_t, 256> config{};
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_GET_CONFIG_DESCRIPTOR, {}, config, &n));
  // The whole buffer is reported although the descriptor is shorter, so only its beginning is
  // compared.
  EXPECT_EQ(n, 256u);
  const auto expected_config = model->ConfigDescriptor();
  EXPECT_TRUE(std::equal(expected_config.begin(), expected_config.end(), config.begin()));

  // The dock's status through the raw control request.
  std::array<uint8_t, 16> request{};
  const auto setup = SetupPacket{kVendorIn, DOCK_REQ_GET_STATUS, 0, 0, 4}.Encode();
  // The 8-byte setup packet goes at the front of the 16-byte input. In the answer the data starts
  // at byte 8, which is why the flags are read there.
  std::copy(setup.begin(), setup.end(), request.begin());
  std::array<uint8_t, 20> answer{};
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_CONTROL_REQUEST, request, answer, &n)) << "error " << GetLastError();
  EXPECT_EQ(n, 20u) << "wLength + 16";
  EXPECT_EQ(answer[8], model->Status().flags);
  // One byte less than the 4 + 16 = 20 that are needed.
  std::array<uint8_t, 19> short_out{};
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_CONTROL_REQUEST, request, short_out));
  EXPECT_EQ(GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
  const auto standard = SetupPacket{0x80, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 4}.Encode();
  std::copy(standard.begin(), standard.end(), request.begin());
  // Well formed, but a standard request and not a vendor one, which this call does not carry.
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_CONTROL_REQUEST, request, answer));
  EXPECT_EQ(GetLastError(), kernel::ERROR_NOT_SUPPORTED);

  // No fallback when the dock refuses the connection.
  emulator::DockFaults refuse;
  refuse.refuse_request = DOCK_REQ_CONNECT;
  model->SetFaults(refuse);
  std::array<uint8_t, 1> one{}, byte{};
  EXPECT_FALSE(Ioctl(*ch, IOCTL_DOCK_CONNECT, one, byte, &n));
  EXPECT_EQ(GetLastError(), platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(n, 0u);
  model->SetFaults({});
  // A rejected write condition is an invalid device request.
  refuse.refuse_request = DOCK_REQ_WRITE_CONDITION;
  model->SetFaults(refuse);
  EXPECT_FALSE(Condition(*ch, IOCTL_DOCK_SET_WRITE_CONDITION, 0, 512));
  EXPECT_EQ(GetLastError(), platform::ERROR_INVALID_FUNCTION);
}

TEST_F(DriverScenario, ReportsBeforeRegistrationAreDroppedAndAWatchAlreadyThereIsAttachedAtItsNextReport) {
  auto model = AddDock();
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  model->RemoveWatch();
  model->InsertWatch();
  std::this_thread::sleep_for(100ms);
  // A watch is in the dock by now, yet the driver still says there is none, since its state moves
  // only with reports that come after the registration.
  EXPECT_EQ(Snap().machine.state, DockState::NoWatch) << "reports before registration change nothing";
  Events events;
  ASSERT_TRUE(Ioctl(*ch, IOCTL_DOCK_REGISTER_EVENTS, events.Encode(), {}));
  model->RemoveWatch();
  std::this_thread::sleep_for(200ms);
  // The driver never took note of the watch, so its removal is no change and no slot may be set.
  EXPECT_TRUE(events.Only(-1)) << "state 1 already: the removal changes nothing";
  model->InsertWatch();
  ASSERT_TRUE(events.e[DOCK_EVENT_WATCH_ATTACHED]->Wait(3000));
  EXPECT_TRUE(events.Only(DOCK_EVENT_WATCH_ATTACHED));
}

TEST_F(DriverScenario, AnUnplugDuringAWriteLeavesTheDockNotRespondingOrGone) {
  emulator::DockSettings full = Instant();
  // At full speed the data takes time to cross the bus, unlike with the instant docks of the other
  // tests.
  full.speed = emulator::BusSpeed::FullSpeed;
  auto model = AddDock(full);
  StartDriver();
  auto ch = OpenUnit();
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Connect(*ch));
  const auto data = Pattern(1 << 20, 6);
  ASSERT_TRUE(Condition(*ch, IOCTL_DOCK_SET_WRITE_CONDITION, 0x4200, 1 << 20));
  uint32_t moved = 0;
  ASSERT_TRUE(ch->Write(data, &moved));
  EXPECT_EQ(moved, 8192u) << "a write never waits for the USB";
  std::this_thread::sleep_for(20ms);
  model->Unplug();
  bool failed = false;
  uint32_t error = 0;
  for (int i = 0; i < 2000 && !failed; ++i) {
    if (!ch->Write(data, &moved)) {
      failed = true;
      // Read before the sleep and the next call, either of which might change the last error.
      error = GetLastError();
    }
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(failed);
  // Which one comes depends on what the write meets first: the mark of a failed transfer, or a
  // device already being removed, which answers with STATUS_DELETE_PENDING.
  EXPECT_TRUE(error == platform::ERROR_DEVICE_NOT_CONNECTED || error == platform::ERROR_ACCESS_DENIED) << error;
}

}  // namespace
}  // namespace dock::driver
