#include "dock/driver/tests/driver_rigs.hpp"

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "testing/temp_folder.hpp"
#ifdef ZOLARIA_WITH_UMOCKDEV
#include "dock/usb/libusb_bus.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#endif

namespace dock::driver::testing {

class DriverRig : public contract::ContractRig {
 public:
  bool MakeDock(const contract::RigOptions& options) {
    auto card = emulator::CardImage::Create(folder_ / "card.img", 4u << 20);
    if (!card.image) return false;
    emulator::DockSettings settings;
    settings.speed = options.speed;
    settings.connect_delay_ms = options.connect_delay_ms;
    settings.watch_present = options.watch_present;
    model_ = std::make_shared<emulator::DockModel>(card.image, settings);
    return true;
  }
  void MakeTransport(std::shared_ptr<usb::UsbBus> bus) {
    counting_ = std::make_shared<contract::CountingUsbBus>(std::move(bus));
    ZolDockOptions options;
    options.identity = model_->settings().identity;
    dock_ = std::make_unique<ZolDock>(counting_, options);
  }
  ~DriverRig() override { dock_.reset(); }

  emulator::DockModel& model() override { return *model_; }
  DockDiscovery& transport() override { return *dock_; }
  const contract::UsbCallCount& usb_calls() override { return *counting_->count(); }
  void Unplug() override { model_->Unplug(); }
  bool has_log() const override { return false; }
  std::vector<std::string> LogMessages() override { return {}; }
  ZolDock& driver() { return *dock_; }
  const std::shared_ptr<emulator::DockModel>& model_shared() const { return model_; }

 protected:
  zolaria::testing::TempFolder folder_;
  std::shared_ptr<emulator::DockModel> model_;
  std::shared_ptr<contract::CountingUsbBus> counting_;
  std::unique_ptr<ZolDock> dock_;
};

#ifdef ZOLARIA_WITH_UMOCKDEV
namespace {
class UmockdevDriverRig final : public DriverRig {
 public:
  bool Make(const contract::RigOptions& options) {
    if (!MakeDock(options)) return false;
    testbed_ = std::make_unique<dock::testing::UmockdevUsb>(dock::testing::DockModelFunction(model_));
    if (!testbed_->ok()) return false;
    auto bus = usb::OpenLibusbBus();
    if (!bus) return false;
    MakeTransport(bus);
    return true;
  }
  ~UmockdevDriverRig() override {
    dock_.reset();
    counting_.reset();
    testbed_.reset();
  }
  void Unplug() override {
    model_->Unplug();
    testbed_->Unplug();
  }

 private:
  std::unique_ptr<dock::testing::UmockdevUsb> testbed_;
};
}  // namespace
#endif

std::unique_ptr<contract::ContractRig> MakeEmulatedDriverRig(const contract::RigOptions& options) {
  auto rig = std::make_unique<DriverRig>();
  if (!rig->MakeDock(options)) return nullptr;
  rig->MakeTransport(std::make_shared<emulator::EmulatedUsbBus>(rig->model_shared()));
  return rig;
}

#ifdef ZOLARIA_WITH_UMOCKDEV
std::unique_ptr<contract::ContractRig> MakeUmockdevDriverRig(const contract::RigOptions& options) {
  auto rig = std::make_unique<UmockdevDriverRig>();
  if (!rig->Make(options)) return nullptr;
  return rig;
}
#endif

ZolDock& DriverOf(contract::ContractRig& rig) { return static_cast<DriverRig&>(rig).driver(); }

}  // namespace dock::driver::testing
