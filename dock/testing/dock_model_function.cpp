/*
 * Presents the dock model as a UsbFunction: descriptors, control requests and transfers go
 * straight to the shared model, which a test can hold on to and change while the function is in
 * use.
 */
#include "dock/testing/dock_model_function.hpp"

namespace dock::testing {
namespace {

class ModelFunction final : public UsbFunction {
 public:
  explicit ModelFunction(std::shared_ptr<emulator::DockModel> model) : model_(std::move(model)) {}
  std::vector<uint8_t> DeviceDescriptor() override { return model_->DeviceDescriptor(); }
  std::vector<uint8_t> ConfigDescriptor() override { return model_->ConfigDescriptor(); }
  std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, uint16_t language) override {
    return model_->StringDescriptor(index, language);
  }
  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data) override { return model_->Control(setup, data); }
  usb::UsbResult BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override {
    // The model sets no time limit, here or for the other transfers. The host side keeps the time
    // and ends a blocked call through Cancel().
    return model_->BulkOut(endpoint, data, usb::kNoTimeout);
  }
  usb::UsbResult BulkIn(uint8_t endpoint, std::span<uint8_t> data) override {
    return model_->BulkIn(endpoint, data, usb::kNoTimeout);
  }
  usb::UsbResult InterruptIn(uint8_t endpoint, std::span<uint8_t> data) override {
    return model_->InterruptIn(endpoint, data, usb::kNoTimeout);
  }
  void Cancel(uint8_t endpoint) override { model_->Cancel(endpoint); }
  void ClearHalt(uint8_t endpoint) override { model_->ClearHalt(endpoint); }

 private:
  std::shared_ptr<emulator::DockModel> model_;
};

}  // namespace

// The function shares ownership, so the model lives at least as long as the function that answers
// with it.
std::shared_ptr<UsbFunction> DockModelFunction(std::shared_ptr<emulator::DockModel> model) {
  return std::make_shared<ModelFunction>(std::move(model));
}

}  // namespace dock::testing
