// The libusb backend for real: libusb's own enumeration, usbdevfs requests and event handling,
// under umockdev with the emulated dock's model behind the device files.
#include "dock/usb/libusb_bus.hpp"

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#include "platform/last_error.hpp"

using namespace dock;
using namespace dock::usb;
namespace mock = dock::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Fails this many starts of libusb (as libusb_init does without a USB stack), then starts it.
int g_failing_starts = 0;
// Counts one failure down per call and leaves `ctx` alone while failing, then passes the call to
// the real start. With the count at 2, calls one and two return -99 and the third starts libusb.
// LibusbInit is a bare function pointer that can carry no state, so the count is a global the test
// sets first.
int FlakyStart(libusb_context** ctx) {
  if (g_failing_starts > 0) {
    --g_failing_starts;
    return -99;  // LIBUSB_ERROR_OTHER
  }
  return StartLibusb(ctx);
}

// The tests look at the dock from both sides: they act through device_ or bus_ and compare with
// what model_ reports, since the model behind the mocked device files is the same object.
class LibusbBusTest : public ::testing::Test {
 protected:
  // The dock is in place before the bus opens, so the first List already finds it. A failed ASSERT
  // here skips the test body but still runs TearDown, which therefore has to cope with members
  // that were never set.
  void SetUp() override {
    ASSERT_TRUE(mock::UnderUmockdev()) << "run this program under umockdev-wrapper (ctest does)";
    std::string pattern = (std::filesystem::temp_directory_path() / "libusb-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so `pattern` must be writable and holds the folder's
    // real name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    auto card = emulator::CardImage::Create((folder_ / "card.img").string(), 1 << 20);
    ASSERT_TRUE(card.image) << card.error;
    emulator::DockSettings settings;
    settings.speed = emulator::BusSpeed::Instant;
    settings.connect_delay_ms = 0;
    model_ = std::make_shared<emulator::DockModel>(card.image, settings);
    testbed_ = std::make_unique<mock::UmockdevUsb>(mock::DockModelFunction(model_));
    ASSERT_TRUE(testbed_->ok()) << testbed_->error();
    std::string error;
    bus_ = OpenLibusbBus(&error);
    ASSERT_NE(bus_, nullptr) << error;
  }

  // Takes things down in reverse order: the device before its bus, the bus before the testbed it
  // talks to, the model after that. The folder goes last because the card image lies in it, and a
  // failure to remove it lands in `ec` without failing the test.
  void TearDown() override {
    device_.reset();
    bus_.reset();
    testbed_.reset();
    model_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Null when the dock is missing and also when more than one device matches, so callers assert on
  // the result before using it.
  std::unique_ptr<UsbDevice> OpenDock() {
    const auto found = FindDevices(*bus_, model_->settings().identity.vendor, model_->settings().identity.product);
    if (found.size() != 1) return nullptr;
    return bus_->Open(found[0]);
  }

  // Takes the length field from the buffer, because Control needs the two to be equal; a buffer
  // must therefore stay within 65535 bytes. device_ must already be open.
  UsbResult Vendor(uint8_t request, std::span<uint8_t> data) {
    SetupPacket setup = VendorSetup(request);
    setup.length = static_cast<uint16_t>(data.size());
    return device_->Control(setup, data, 2000);
  }

  // The card must be connected before the dock takes a transfer condition.
  void ConnectCard() {
    // An ASSERT in this helper returns from the helper only; the calling test carries on with its
    // failure recorded.
    std::array<uint8_t, 1> answer{};
    ASSERT_TRUE(Vendor(DOCK_REQ_CONNECT, answer).ok());
    ASSERT_NE(answer[0], 0);
    // Polls for at most about a second (200 times 5 ms); the assertion after the loop tells
    // success from running out of tries.
    for (int i = 0; i < 200 && !model_->Status().connected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(model_->Status().connected());
  }

  std::filesystem::path folder_;
  std::shared_ptr<emulator::DockModel> model_;
  std::unique_ptr<mock::UmockdevUsb> testbed_;
  std::shared_ptr<UsbBus> bus_;
  // Empty until a test assigns OpenDock() to it; Vendor and ConnectCard dereference it unchecked.
  // Being a member, it is closed in TearDown even when an ASSERT leaves the test early.
  std::unique_ptr<UsbDevice> device_;
};

}  // namespace

TEST_F(LibusbBusTest, ListsTheDockWithItsIdentifiersAndBusPosition) {
  const auto all = bus_->List();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].vendor, model_->settings().identity.vendor);
  EXPECT_EQ(all[0].product, model_->settings().identity.product);
  // The three position values belong together: bus 1, port 1 of that bus, and a usbfs path made of
  // bus number 001 and device number 002.
  EXPECT_EQ(all[0].bus, 1);
  EXPECT_EQ(all[0].port_path, "1-1");
  EXPECT_EQ(all[0].path, "/dev/bus/usb/001/002");
  EXPECT_TRUE(FindDevices(*bus_, 0x1234, 0x5678).empty());
}

TEST_F(LibusbBusTest, AStartOfLibusbThatFailedIsTriedAgainAtTheNextUse) {
  // Each use below spends one start: Available takes the count from 2 to 1, List from 1 to 0, and
  // the List inside FindDevices gets the real start. Creating the bus must not spend one, or List
  // would already find the dock.
  g_failing_starts = 2;
  auto bus = OpenLibusbBusOnUse(&FlakyStart);
  ASSERT_NE(bus, nullptr) << "a bus for a caller that lives on is there even before libusb is";
  std::string why;
  EXPECT_FALSE(bus->Available(&why));
  EXPECT_NE(why.find("libusb cannot start"), std::string::npos) << why;
  EXPECT_TRUE(bus->List().empty()) << "the second start fails too";
  const auto& id = model_->settings().identity;
  const auto found = FindDevices(*bus, id.vendor, id.product);
  ASSERT_EQ(found.size(), 1u) << "the third start succeeds, and the dock is found";
  EXPECT_TRUE(bus->Available());
  EXPECT_EQ(g_failing_starts, 0);
  // The opened device is a temporary, closed at the end of this statement and so before the local
  // bus goes.
  EXPECT_NE(bus->Open(found[0]), nullptr);
}

TEST_F(LibusbBusTest, DescriptorsAndStringsComeFromTheDock) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  EXPECT_EQ(device_->DeviceDescriptor(), model_->DeviceDescriptor());
  EXPECT_EQ(device_->ConfigDescriptor(0), model_->ConfigDescriptor());
  // Larger than the descriptor, so the transferred count, not the buffer size, has to give the
  // string's real length.
  std::array<uint8_t, 128> raw{};
  const UsbResult r = device_->StringDescriptor(kInterfaceNameString, USB_LANG_EN_US, raw);
  ASSERT_TRUE(r.ok()) << UsbStatusName(r.status);
  const auto expected = model_->StringDescriptor(kInterfaceNameString, USB_LANG_EN_US);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(r.transferred, expected->size());
  EXPECT_TRUE(std::equal(expected->begin(), expected->end(), raw.begin()));
  EXPECT_FALSE(StringDescriptorText(std::span(raw).first(r.transferred)).empty());
}

TEST_F(LibusbBusTest, VendorRequestsInBothDirectionsAndAStallForAnUnknownOne) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  std::array<uint8_t, 4> status{};
  UsbResult r = Vendor(DOCK_REQ_GET_STATUS, status);
  ASSERT_TRUE(r.ok()) << UsbStatusName(r.status);
  EXPECT_EQ(r.transferred, 4u);
  // Compares with the model's status at this moment, which holds because nothing changes the dock
  // between the request and the check.
  EXPECT_EQ(WatchStatus::Decode(status), model_->Status());

  std::array<uint8_t, 16> cid{};
  ASSERT_TRUE(Vendor(DOCK_REQ_GET_CID, cid).ok());
  EXPECT_EQ(cid, model_->card().cid());

  // The length of 4 agrees with the buffer, so the call is well formed and the stall has to come
  // from the dock refusing the request.
  SetupPacket unknown{kVendorIn, 7, 0, 0, 4};
  std::array<uint8_t, 4> nothing{};
  EXPECT_EQ(device_->Control(unknown, nothing, 2000).status, UsbStatus::Stall);
}

// Checks each direction on its own: the written data are read straight from the card image before
// they are read back over USB, so that matching mistakes in both directions cannot cancel out.
TEST_F(LibusbBusTest, BulkDataReachTheCardAndComeBack) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  device_->SetPipeTimeout(EP_BULK_OUT, 5000);
  device_->SetPipeTimeout(EP_BULK_IN, 5000);
  ConnectCard();
  std::vector<uint8_t> data(8192);
  // Gives 3, 10, 17 and so on modulo 256. As 7 is odd, the values repeat only after 256 bytes, so
  // data shifted by a few bytes would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  // The condition names the range, 8192 bytes from 0x4200, and goes out before the bulk data it
  // describes.
  auto condition = TransferCondition::ForRange(0x4200, static_cast<uint32_t>(data.size())).Encode();
  ASSERT_TRUE(Vendor(DOCK_REQ_WRITE_CONDITION, condition).ok());
  UsbResult w = device_->BulkWrite(EP_BULK_OUT, data);
  ASSERT_TRUE(w.ok()) << UsbStatusName(w.status);
  EXPECT_EQ(w.transferred, data.size());

  std::vector<uint8_t> on_card(data.size());
  // The dock finishes the card write in its own time; wait until it says so.
  for (int i = 0; i < 100 && !model_->Status().ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(model_->card().Read(0x4200, on_card));
  EXPECT_EQ(on_card, data);

  condition = TransferCondition::ForRange(0x4200, static_cast<uint32_t>(data.size())).Encode();
  ASSERT_TRUE(Vendor(DOCK_REQ_READ_CONDITION, condition).ok());
  std::vector<uint8_t> back(data.size());
  UsbResult r = device_->BulkRead(EP_BULK_IN, back);
  ASSERT_TRUE(r.ok()) << UsbStatusName(r.status);
  EXPECT_EQ(r.transferred, back.size());
  EXPECT_EQ(back, data);
}

// Another program on the same dock has its own libusb and its own open of the device file; the
// kernel gives the interface to one opener at a time.
TEST_F(LibusbBusTest, ASecondProgramIsRefusedTheClaimedDockAndChangesNothing) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  device_->SetPipeTimeout(EP_BULK_OUT, 5000);
  device_->SetPipeTimeout(EP_BULK_IN, 5000);
  ConnectCard();
  const auto& id = model_->settings().identity;

  std::string error;
  auto other = OpenLibusbBus(&error);
  ASSERT_NE(other, nullptr) << error;
  const auto found = FindDevices(*other, id.vendor, id.product);
  ASSERT_EQ(found.size(), 1u) << "the dock is listed to the second program";
  platform::SetLastError(platform::ERROR_SUCCESS);
  EXPECT_EQ(other->Open(found[0]), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION) << "refused as in use, not as missing";

  // One that opens the file and sends without claiming reaches neither the dock nor the card.
  libusb_context* raw = nullptr;
  ASSERT_EQ(libusb_init(&raw), LIBUSB_SUCCESS);
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(raw, id.vendor, id.product);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
  std::vector<uint8_t> before(4096);
  ASSERT_TRUE(model_->card().Read(0x8000, before));
  auto condition = TransferCondition::ForRange(0x8000, static_cast<uint32_t>(before.size())).Encode();
  EXPECT_LT(libusb_control_transfer(handle, kVendorOut, DOCK_REQ_WRITE_CONDITION, 0, 0, condition.data(),
                                    static_cast<uint16_t>(condition.size()), 2000),
            0);
  std::vector<uint8_t> junk(before.size(), 0xA5);
  int sent = 0;
  EXPECT_NE(libusb_bulk_transfer(handle, EP_BULK_OUT, junk.data(), static_cast<int>(junk.size()), &sent, 2000),
            LIBUSB_SUCCESS);
  EXPECT_EQ(sent, 0);
  libusb_close(handle);
  libusb_exit(raw);
  std::vector<uint8_t> after(before.size());
  ASSERT_TRUE(model_->card().Read(0x8000, after));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(model_->Status().connected()) << "the first program's connection stands";

  // The first keeps working.
  std::vector<uint8_t> data(2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
  condition = TransferCondition::ForRange(0x8000, static_cast<uint32_t>(data.size())).Encode();
  ASSERT_TRUE(Vendor(DOCK_REQ_WRITE_CONDITION, condition).ok());
  const UsbResult w = device_->BulkWrite(EP_BULK_OUT, data);
  ASSERT_TRUE(w.ok()) << UsbStatusName(w.status);
  for (int i = 0; i < 100 && !model_->Status().ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<uint8_t> on_card(data.size());
  ASSERT_TRUE(model_->card().Read(0x8000, on_card));
  EXPECT_EQ(on_card, data);

  // Once the first lets go, the dock is the second's.
  device_.reset();
  auto taken = other->Open(found[0]);
  ASSERT_NE(taken, nullptr) << "the interface is free again after the first program closed it";
  std::array<uint8_t, 4> status{};
  SetupPacket ask = VendorSetup(DOCK_REQ_GET_STATUS);
  ask.length = status.size();
  EXPECT_TRUE(taken->Control(ask, status, 2000).ok());
}

TEST_F(LibusbBusTest, InterruptReadTimesOutOnItsPipeLimitAndDeliversReports) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  device_->SetPipeTimeout(EP_INTERRUPT, 150);
  std::array<uint8_t, 4> report{};
  const auto start = Clock::now();
  UsbResult r = device_->InterruptRead(EP_INTERRUPT, report);
  const auto waited = Clock::now() - start;
  EXPECT_EQ(r.status, UsbStatus::Timeout);
  // Allows 10 ms below the limit of 150 ms for timer rounding, while the upper bound is wide so
  // that a busy machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // The longer limit keeps the 150 ms one from ending the second read before the report arrives.
  device_->SetPipeTimeout(EP_INTERRUPT, 3000);
  model_->RemoveWatch();
  r = device_->InterruptRead(EP_INTERRUPT, report);
  ASSERT_TRUE(r.ok()) << UsbStatusName(r.status);
  // At least one byte must have arrived before report[0] means anything; otherwise it would still
  // be the initial zero and pass the next check.
  EXPECT_GE(r.transferred, 1u);
  EXPECT_EQ(report[0] & WATCH_PRESENT, 0);
}

TEST_F(LibusbBusTest, AbortEndsWhatIsInFlight) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  // Without a time-out only the abort can end the read, so the Cancelled status below cannot come
  // from a limit running out.
  device_->SetPipeTimeout(EP_INTERRUPT, kNoTimeout);
  auto pending = std::async(std::launch::async, [&] {
    std::array<uint8_t, 4> report{};
    return device_->InterruptRead(EP_INTERRUPT, report);
  });
  // Gives the other thread time to get into its read. The zero-length wait that follows then shows
  // that the read is still blocked, as an abort with nothing in flight would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "nothing to report yet";
  EXPECT_EQ(device_->AbortPipe(EP_INTERRUPT), UsbStatus::Ok);
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(pending.get().status, UsbStatus::Cancelled);
}

TEST_F(LibusbBusTest, ResetClearsAStalledPipe) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  device_->SetPipeTimeout(EP_BULK_IN, 3000);
  ConnectCard();
  emulator::DockFaults faults;
  faults.stall_endpoint = EP_BULK_IN;
  model_->SetFaults(faults);
  auto condition = TransferCondition::ForRange(0, 512).Encode();
  ASSERT_TRUE(Vendor(DOCK_REQ_READ_CONDITION, condition).ok());
  std::vector<uint8_t> block(512);
  EXPECT_EQ(device_->BulkRead(EP_BULK_IN, block).status, UsbStatus::Stall);
  // The fault goes first, so that what remains to be cleared is the halt left on the pipe; with
  // the fault still set the retry could stall again.
  model_->SetFaults({});
  EXPECT_EQ(device_->ResetPipe(EP_BULK_IN), UsbStatus::Ok);
  // The read is announced afresh, as every bulk transfer in these tests follows a condition of its
  // own.
  ASSERT_TRUE(Vendor(DOCK_REQ_READ_CONDITION, condition).ok());
  const UsbResult r = device_->BulkRead(EP_BULK_IN, block);
  EXPECT_TRUE(r.ok()) << UsbStatusName(r.status);
}

TEST_F(LibusbBusTest, SubmittedTransfersCompleteOnTheEventThreadAndCancelOnce) {
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  std::array<uint8_t, 4> report{};
  // Carries the result together with the id of the thread the callback ran on, which is compared
  // with the test's own thread below.
  std::promise<std::pair<UsbResult, std::thread::id>> completed;
  AsyncTransfer transfer{EP_INTERRUPT, TransferType::Interrupt, report, 5000,
                         [&](UsbResult r) { completed.set_value({r, std::this_thread::get_id()}); }};
  ASSERT_TRUE(device_->Submit(std::move(transfer)).has_value());
  // Comes after Submit, so the transfer is already pending when the dock gets something to report.
  model_->RemoveWatch();
  auto done = completed.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  const auto [result, thread] = done.get();
  EXPECT_TRUE(result.ok()) << UsbStatusName(result.status);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(report[0] & WATCH_PRESENT, 0);

  std::atomic<int> calls{0};
  std::promise<UsbStatus> cancelled;
  AsyncTransfer waiting{EP_INTERRUPT, TransferType::Interrupt, report, kNoTimeout, [&](UsbResult r) {
                          // Only the first call sets the promise: a second set_value would throw
                          // inside the callback, whereas the counter lets the test report a
                          // repeated call as a plain failure.
                          if (calls++ == 0) cancelled.set_value(r.status);
                        }};
  const auto id = device_->Submit(std::move(waiting));
  ASSERT_TRUE(id.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  device_->Cancel(*id);
  auto status = cancelled.get_future();
  ASSERT_EQ(status.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(status.get(), UsbStatus::Cancelled);
  device_->Cancel(*id);  // a second cancel of a finished transfer does nothing
  // Leaves time for a wrong second callback to show up before the calls are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(LibusbBusTest, UnplugFailsTheTransferInFlightAndIsNoticedByHotplug) {
  std::mutex m;
  std::vector<HotplugEvent> seen;
  // The watch starts with the dock already plugged in, and the expected list begins with Left:
  // devices present at that time are not announced as arrivals.
  const bool watching = bus_->WatchHotplug([&](HotplugEvent e, const UsbDeviceInfo& info) {
    if (info.port_path != "1-1") return;
    // Notices come in on another thread while the test polls `seen`, hence the lock on both sides.
    std::lock_guard g(m);
    seen.push_back(e);
  });
  ASSERT_TRUE(watching);
  device_ = OpenDock();
  ASSERT_NE(device_, nullptr);
  device_->SetPipeTimeout(EP_INTERRUPT, kNoTimeout);
  auto pending = std::async(std::launch::async, [&] {
    std::array<uint8_t, 4> report{};  // nothing to report: only the unplug can end it
    return device_->InterruptRead(EP_INTERRUPT, report);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The dock exists twice here, as the model and as the mocked device, so both are unplugged and
  // later both replugged.
  model_->Unplug();
  testbed_->Unplug();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "no hang past an unplug";
  EXPECT_EQ(pending.get().status, UsbStatus::NoDevice);
  // A new request on the handle that is still open must fail in the same way as the one that was
  // in flight.
  std::array<uint8_t, 4> status{};
  EXPECT_EQ(Vendor(DOCK_REQ_GET_STATUS, status).status, UsbStatus::NoDevice);

  model_->Replug();
  testbed_->Replug();
  // Waits up to two seconds for both notices. The lock is held only for the size check, not during
  // the sleep, or the callback could not add to the list.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard g(m);
      if (seen.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard g(m);
  EXPECT_EQ(seen, (std::vector<HotplugEvent>{HotplugEvent::Left, HotplugEvent::Arrived}));
}

// The dock's identifiers go to libusb's own registration: the dock's comings and goings reach
// the watcher, and a watcher of other identifiers hears nothing of them.
TEST_F(LibusbBusTest, HotplugOfTheDocksIdentifiersOnly) {
  const auto identity = model_->settings().identity;
  std::mutex m;
  std::vector<std::pair<HotplugEvent, uint16_t>> dock, other;
  ASSERT_TRUE(bus_->WatchHotplugOf(identity.vendor, identity.product, [&](HotplugEvent e, const UsbDeviceInfo& info) {
    std::lock_guard g(m);
    // Records the product from the notice itself, so the test also requires a Left notice to carry
    // the identifiers of a device that is already gone.
    dock.emplace_back(e, info.product);
  }));
  // Flipping the lowest bit gives a product that surely differs under the same vendor, so a filter
  // that looked at the vendor alone would be caught.
  ASSERT_TRUE(bus_->WatchHotplugOf(identity.vendor, static_cast<uint16_t>(identity.product ^ 1),
                                   [&](HotplugEvent e, const UsbDeviceInfo& info) {
                                     std::lock_guard g(m);
                                     other.emplace_back(e, info.product);
                                   }));
  // Unplug and replug follow each other without a wait; both notices must still come, and in this
  // order.
  model_->Unplug();
  testbed_->Unplug();
  model_->Replug();
  testbed_->Replug();
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard g(m);
      if (dock.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a stray notice
  std::lock_guard g(m);
  EXPECT_EQ(dock, (std::vector<std::pair<HotplugEvent, uint16_t>>{{HotplugEvent::Left, identity.product},
                                                                  {HotplugEvent::Arrived, identity.product}}));
  EXPECT_TRUE(other.empty());
}
