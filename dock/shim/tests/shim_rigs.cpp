#include "dock/shim/tests/shim_rigs.hpp"

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/shim/zolpipe.hpp"
#ifdef ZOLARIA_WITH_UMOCKDEV
#include "dock/usb/libusb_bus.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#endif

namespace dock::shim::testing {
namespace {

class ShimRig : public contract::ContractRig {
 public:
  // Makes the card and the model; the bus comes from the subclass.
  bool MakeDock(const contract::RigOptions& options) {
    auto card = emulator::CardImage::Create((folder_.path() / "card.img").string(), 4u << 20);
    if (!card.image) return false;
    emulator::DockSettings settings;
    settings.speed = options.speed;
    settings.connect_delay_ms = options.connect_delay_ms;
    settings.watch_present = options.watch_present;
    model_ = std::make_shared<emulator::DockModel>(card.image, settings);
    return true;
  }
  void MakeTransport(std::shared_ptr<usb::UsbBus> bus, const contract::RigOptions& options) {
    counting_ = std::make_shared<contract::CountingUsbBus>(std::move(bus));
    ZolpipeOptions zo;
    zo.read_only = options.read_only;
    zo.log_folder = folder_.path();
    zo.identity = model_->settings().identity;
    pipe_ = std::make_unique<Zolpipe>(counting_, zo);
  }
  void UseEmulatedBus(const contract::RigOptions& options) {
    MakeTransport(std::make_shared<emulator::EmulatedUsbBus>(model_), options);
  }
  ~ShimRig() override { pipe_.reset(); }

  emulator::DockModel& model() override { return *model_; }
  DockDiscovery& transport() override { return *pipe_; }
  const contract::UsbCallCount& usb_calls() override { return *counting_->count(); }
  void Unplug() override { model_->Unplug(); }
  bool has_log() const override { return true; }
  std::vector<std::string> LogMessages() override { return testing::LogMessages(pipe_->log().file()); }

 protected:
  ScratchFolder folder_;
  std::shared_ptr<emulator::DockModel> model_;
  std::shared_ptr<contract::CountingUsbBus> counting_;
  std::unique_ptr<Zolpipe> pipe_;
};

#ifdef ZOLARIA_WITH_UMOCKDEV
class UmockdevShimRig final : public ShimRig {
 public:
  bool Make(const contract::RigOptions& options) {
    if (!MakeDock(options)) return false;
    testbed_ = std::make_unique<dock::testing::UmockdevUsb>(dock::testing::DockModelFunction(model_));
    if (!testbed_->ok()) return false;
    auto bus = usb::OpenLibusbBus();
    if (!bus) return false;
    MakeTransport(bus, options);
    return true;
  }
  ~UmockdevShimRig() override {
    pipe_.reset();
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
#endif

}  // namespace

std::unique_ptr<contract::ContractRig> MakeEmulatedShimRig(const contract::RigOptions& options) {
  auto rig = std::make_unique<ShimRig>();
  if (!rig->MakeDock(options)) return nullptr;
  rig->UseEmulatedBus(options);
  return rig;
}

#ifdef ZOLARIA_WITH_UMOCKDEV
std::unique_ptr<contract::ContractRig> MakeUmockdevShimRig(const contract::RigOptions& options) {
  auto rig = std::make_unique<UmockdevShimRig>();
  if (!rig->Make(options)) return nullptr;
  return rig;
}
#endif

}  // namespace dock::shim::testing
