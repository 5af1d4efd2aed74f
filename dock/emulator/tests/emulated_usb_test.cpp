/*
 * Tests the emulated dock from both ends: as a USB host uses it, through the device the bus opens,
 * and as hardware behaves, by telling the model to remove the watch, unplug or stall. The fixture
 * gives each test its own patterned card image, model, bus and open device. Submitted transfers
 * report through callbacks, so a small collector keeps their results under a lock and the test
 * waits for a count before it looks. The card data test connects first, then announces each range
 * with a condition request before the bulk transfer.
 */
#include "dock/emulator/emulated_usb.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dock/emulator/tests/test_support.hpp"
#include "dock/interface/dock_protocol.hpp"

namespace dock::emulator {
namespace {

using testing::Pattern;
using usb::UsbStatus;

constexpr size_t kCardSize = 1 << 20;

// What the completions of submitted transfers delivered, waited for from the test thread.
class Completions {
 public:
  // The callback keeps a raw pointer to this object, so the object must stay alive until each
  // transfer it was handed to has completed. The tag tells the transfers apart afterwards.
  std::function<void(usb::UsbResult)> Slot(int tag) {
    return [this, tag](usb::UsbResult result) {
      std::lock_guard lock(m_);
      done_.push_back({tag, result});
      cv_.notify_all();
    };
  }
  // Waits for at least `count` completions in total, counting those that came before the call.
  // False means the time ran out, which the tests also use the other way round: asking for one
  // more than expected shows that no extra completion arrives in that time.
  bool WaitFor(size_t count, int ms = 2000) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_.size() >= count; });
  }
  // Returns a copy, so the caller can walk it without the lock while later completions are still
  // being added.
  std::vector<std::pair<int, usb::UsbResult>> Taken() {
    std::lock_guard lock(m_);
    return done_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // In order of completion, which differs from the order of submission when a queued transfer is
  // cancelled first.
  std::vector<std::pair<int, usb::UsbResult>> done_;
};

class EmulatedUsbTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may use `device_` unchecked.
  // Instant speed and a zero connect delay take modelled waiting out of the timings the tests rely
  // on.
  void SetUp() override {
    testing::WriteFile(path_, Pattern(kCardSize));
    auto opened = CardImage::Open(path_);
    ASSERT_TRUE(opened.image) << opened.error;
    DockSettings settings;
    settings.speed = BusSpeed::Instant;
    settings.connect_delay_ms = 0;
    model_ = std::make_shared<DockModel>(opened.image, settings);
    bus_ = std::make_unique<EmulatedUsbBus>(model_);
    auto listed = bus_->List();
    ASSERT_EQ(listed.size(), 1u);
    device_ = bus_->Open(listed[0]);
    ASSERT_TRUE(device_);
  }
  // The length in the setup packet comes from the protocol's table, not from `data`, so the buffer
  // has to match it: 16 bytes for a condition, 4 for the status, 1 for connect.
  usb::UsbStatus Vendor(uint8_t request, std::span<uint8_t> data = {}, uint16_t value = 0) {
    return device_->Control(VendorSetup(request, value), data, 1000).status;
  }
  void Connect() {
    std::array<uint8_t, 1> answer{};
    ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer), UsbStatus::Ok);
    std::array<uint8_t, 4> report{};
    device_->SetPipeTimeout(EP_INTERRUPT, 1000);
    // Reading the report here also takes it off the endpoint, so a later interrupt read does not
    // meet the one caused by connecting.
    ASSERT_TRUE(device_->InterruptRead(EP_INTERRUPT, report).ok());
    ASSERT_EQ(report[0], WATCH_PRESENT | WATCH_CONNECTED);
  }

  // Members are destroyed in reverse order: the device closes first, then the bus and the model
  // go, and the folder holding the image goes last. `path_` is built from `dir_`, so it must come
  // after it.
  testing::TempDir dir_;
  std::string path_ = dir_ / "card.img";
  std::shared_ptr<DockModel> model_;
  std::unique_ptr<EmulatedUsbBus> bus_;
  std::unique_ptr<usb::UsbDevice> device_;
};

TEST_F(EmulatedUsbTest, CardTransfersThroughTheDevice) {
  Connect();
  const std::vector<uint8_t> data(2048, 0xA5);
  auto condition = TransferCondition::ForRange(0x4200, 2048).Encode();
  ASSERT_EQ(Vendor(DOCK_REQ_WRITE_CONDITION, condition), UsbStatus::Ok);
  EXPECT_EQ(device_->BulkWrite(EP_BULK_OUT, data).transferred, 2048u);
  // The read covers 0x4000 to 0x4FFF around the write at 0x4200 to 0x49FF, so 512 bytes before it
  // and 1536 after it must still hold the pattern.
  condition = TransferCondition::ForRange(0x4000, 4096).Encode();
  ASSERT_EQ(Vendor(DOCK_REQ_READ_CONDITION, condition), UsbStatus::Ok);
  std::vector<uint8_t> in(4096);
  EXPECT_EQ(device_->BulkRead(EP_BULK_IN, in).transferred, 4096u);
  std::vector<uint8_t> expected = Pattern(kCardSize);
  std::copy(data.begin(), data.end(), expected.begin() + 0x4200);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), expected.begin() + 0x4000));
  // Compares the whole file while the device is still open, so the write must have reached the
  // file without a close and touched nothing outside its range.
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path_), expected));

  std::array<uint8_t, 128> name{};
  const auto result = device_->StringDescriptor(kInterfaceNameString, USB_LANG_EN_US, name);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(usb::StringDescriptorText(std::span(name).first(result.transferred)), "Zolaria Dock Interface");
  EXPECT_EQ(device_->DeviceDescriptor()->size(), 18u);
  EXPECT_TRUE(device_->ConfigDescriptor(0));
  EXPECT_FALSE(device_->ConfigDescriptor(1));
}

TEST_F(EmulatedUsbTest, PipeTimeoutAbortAndReset) {
  std::vector<uint8_t> in(512);
  // No read condition was announced, so the endpoint has nothing to deliver and the read can end
  // only by its timeout.
  device_->SetPipeTimeout(EP_BULK_IN, 30);
  EXPECT_EQ(device_->BulkRead(EP_BULK_IN, in).status, UsbStatus::Timeout);

  device_->SetPipeTimeout(EP_BULK_IN, usb::kNoTimeout);
  // Starts with a status and count the abort should not produce, so the check below proves the
  // read stored its own result.
  usb::UsbResult blocked{UsbStatus::Ok, 99};
  std::thread reader([&] { blocked = device_->BulkRead(EP_BULK_IN, in); });
  // Gives the reader time to block, so that the abort meets a waiting read. With no timeout set,
  // nothing else in this test would end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(device_->AbortPipe(EP_BULK_IN), UsbStatus::Ok);
  reader.join();
  EXPECT_EQ(blocked.status, UsbStatus::Cancelled);

  DockFaults faults;
  // The stall lasts: both writes fail until the pipe is reset. The third then passes without the
  // faults being set again, so the reset ends the stall.
  faults.stall_endpoint = EP_BULK_OUT;
  model_->SetFaults(faults);
  const std::vector<uint8_t> data(64, 1);
  EXPECT_EQ(device_->BulkWrite(EP_BULK_OUT, data).status, UsbStatus::Stall);
  EXPECT_EQ(device_->BulkWrite(EP_BULK_OUT, data).status, UsbStatus::Stall);
  EXPECT_EQ(device_->ResetPipe(EP_BULK_OUT), UsbStatus::Ok);
  EXPECT_EQ(device_->BulkWrite(EP_BULK_OUT, data).status, UsbStatus::Ok);
}

TEST_F(EmulatedUsbTest, SubmittedTransfersCompleteOnceInOrder) {
  Completions completions;
  std::array<uint8_t, 4> first{}, second{};
  ASSERT_TRUE(device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, first, 0, completions.Slot(1)}));
  ASSERT_TRUE(device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, second, 0, completions.Slot(2)}));
  // The endpoint holds only the latest report, so each change is read before the next.
  model_->RemoveWatch();
  ASSERT_TRUE(completions.WaitFor(1));
  model_->InsertWatch();
  ASSERT_TRUE(completions.WaitFor(2));
  const auto done = completions.Taken();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].first, 1);
  EXPECT_EQ(done[1].first, 2);
  EXPECT_TRUE(done[0].second.ok() && done[1].second.ok());
  EXPECT_EQ(first[0], 0x00);
  // Present without the connected flag, because this test never sends a connect request.
  EXPECT_EQ(second[0], WATCH_PRESENT);

  // Refused outright: `done` never runs.
  EXPECT_FALSE(device_->Submit({EP_BULK_IN, usb::TransferType::Interrupt, first, 0, completions.Slot(3)}));
  EXPECT_FALSE(device_->Submit({0x81, usb::TransferType::Bulk, first, 0, completions.Slot(3)}));
  EXPECT_FALSE(device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, first, 0, nullptr}));
  EXPECT_FALSE(completions.WaitFor(3, 30));
}

TEST_F(EmulatedUsbTest, CancelEndsARunningAndAQueuedTransfer) {
  Completions completions;
  std::array<uint8_t, 4> a{}, b{};
  const auto running = device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, a, 0, completions.Slot(1)});
  const auto queued = device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, b, 0, completions.Slot(2)});
  ASSERT_TRUE(running && queued);
  // Lets the first transfer start, so that one cancel meets a running transfer and the other a
  // queued one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device_->Cancel(*queued);
  ASSERT_TRUE(completions.WaitFor(1));  // at once, though the one ahead of it still runs
  EXPECT_EQ(completions.Taken()[0].first, 2);
  device_->Cancel(*running);
  device_->Cancel(*running);  // twice: still one completion
  ASSERT_TRUE(completions.WaitFor(2));
  EXPECT_FALSE(completions.WaitFor(3, 30));
  for (const auto& [tag, result] : completions.Taken()) EXPECT_EQ(result.status, UsbStatus::Cancelled) << tag;

  // Cancelling right after submitting never loses the cancel, however the worker is scheduled.
  for (int round = 0; round < 50; ++round) {
    // A fresh collector for each round, which must not leave scope before its callback has run;
    // the wait below ensures that.
    Completions quick;
    const auto id = device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, a, 0, quick.Slot(round)});
    ASSERT_TRUE(id);
    device_->Cancel(*id);
    ASSERT_TRUE(quick.WaitFor(1)) << round;
    EXPECT_EQ(quick.Taken()[0].second.status, UsbStatus::Cancelled);
  }
}

TEST_F(EmulatedUsbTest, ClosingTheDeviceCompletesWhatIsPending) {
  Completions completions;
  std::array<uint8_t, 4> report{};
  std::vector<uint8_t> in(512);
  ASSERT_TRUE(device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, report, 0, completions.Slot(1)}));
  ASSERT_TRUE(device_->Submit({EP_BULK_IN, usb::TransferType::Bulk, in, 0, completions.Slot(2)}));
  // A second transfer on the same endpoint, so closing has to complete a queued transfer as well
  // as the waiting ones. Sharing `in` does no harm, since neither delivers data.
  ASSERT_TRUE(device_->Submit({EP_BULK_IN, usb::TransferType::Bulk, in, 0, completions.Slot(3)}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  device_.reset();
  const auto done = completions.Taken();  // all ran before the destructor returned
  ASSERT_EQ(done.size(), 3u);
  for (const auto& [tag, result] : done) EXPECT_EQ(result.status, UsbStatus::Cancelled) << tag;
}

TEST_F(EmulatedUsbTest, UnplugAndReplug) {
  std::mutex m;
  std::vector<std::pair<usb::HotplugEvent, std::string>> events;
  ASSERT_TRUE(bus_->WatchHotplug([&](usb::HotplugEvent event, const usb::UsbDeviceInfo& info) {
    std::lock_guard lock(m);
    events.emplace_back(event, info.path);
  }));
  Completions completions;
  std::array<uint8_t, 4> report{};
  ASSERT_TRUE(device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, report, 0, completions.Slot(1)}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  model_->Unplug();
  ASSERT_TRUE(completions.WaitFor(1));
  // An unplug is told apart from a cancel: the pending transfer ends with NoDevice, not Cancelled.
  EXPECT_EQ(completions.Taken()[0].second.status, UsbStatus::NoDevice);
  EXPECT_TRUE(bus_->List().empty());
  EXPECT_FALSE(bus_->Open(bus_->Info()));
  std::array<uint8_t, 4> status{};
  EXPECT_EQ(Vendor(DOCK_REQ_GET_STATUS, status), UsbStatus::NoDevice);
  EXPECT_FALSE(device_->Submit({EP_INTERRUPT, usb::TransferType::Interrupt, report, 0, completions.Slot(2)}));
  EXPECT_FALSE(device_->DeviceDescriptor());

  model_->Replug();
  EXPECT_EQ(Vendor(DOCK_REQ_GET_STATUS, status), UsbStatus::NoDevice);  // the old handle stays dead
  ASSERT_EQ(bus_->List().size(), 1u);
  auto fresh = bus_->Open(bus_->List()[0]);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->Control(VendorSetup(DOCK_REQ_GET_STATUS), status, 1000).ok());
  EXPECT_EQ(status[0], WATCH_PRESENT);

  std::lock_guard lock(m);
  // Exactly two events: the dock that was already there when watching began is not announced, and
  // both events have arrived without any wait.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, usb::HotplugEvent::Left);
  EXPECT_EQ(events[1].first, usb::HotplugEvent::Arrived);
  EXPECT_EQ(events[1].second, "emulator:" + path_);
  const auto info = bus_->Info();
  EXPECT_EQ(info.vendor, BuiltInDockIdentity().vendor);
  EXPECT_EQ(info.product, BuiltInDockIdentity().product);
}

}  // namespace
}  // namespace dock::emulator
