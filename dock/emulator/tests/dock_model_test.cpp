/*
 * Drives an emulated dock the way a USB host would and checks its answers, its reports and the
 * bytes that end up in the card image file. A data transfer takes a fixed path: connect, send a
 * condition that names a card range on the control endpoint, move the bytes on a bulk endpoint,
 * then ask for the status. The fixture keeps an expected copy of the image beside the real file; a
 * test changes the copy where bytes should land and compares the whole of both, so a stray write
 * elsewhere shows too. Speed, connect delay and faults are set on the model in the test that needs
 * them.
 */
#include "dock/emulator/dock_model.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "dock/emulator/tests/test_support.hpp"
#include "platform/byte_order.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::emulator {
namespace {

using testing::Pattern;
using testing::ReadFile;
using testing::SameBytes;
using usb::UsbStatus;

// Must be a size that a CSD can state exactly, because one test reads the capacity back from the
// CSD register and compares it with this value.
constexpr size_t kCardSize = 1 << 20;

// A dock with a watch whose 1 MiB card holds a known pattern; instant bus, immediate connect.
class DockModelTest : public ::testing::Test {
 protected:
  // The file has to exist before it is opened as a card. A failed ASSERT here makes googletest
  // skip the test body, so no test runs with a null model_.
  void SetUp() override {
    testing::WriteFile(path_, Pattern(kCardSize));
    auto opened = CardImage::Open(path_);
    ASSERT_TRUE(opened.image) << opened.error;
    DockSettings settings;
    // With an instant bus a finished write can be checked for the ready state at once, without
    // polling. Tests about pacing switch to FullSpeed themselves.
    settings.speed = BusSpeed::Instant;
    settings.connect_delay_ms = 0;
    model_ = std::make_unique<DockModel>(opened.image, settings);
    expected_ = Pattern(kCardSize);
  }

  // VendorSetup gets no data length, so `data` must have exactly the size the request calls for; a
  // buffer that does not match wLength is answered with InvalidParam before the request itself is
  // judged.
  usb::UsbResult Vendor(uint8_t request, std::span<uint8_t> data = {}, uint16_t value = 0) {
    return model_->Control(VendorSetup(request, value), data);
  }
  // Builds a consistent condition from start and length. The overload below sends a condition as
  // given, which lets a test announce an end and a length that disagree.
  UsbStatus Condition(uint8_t request, uint32_t start, uint32_t length) {
    auto bytes = TransferCondition::ForRange(start, length).Encode();
    return Vendor(request, bytes).status;
  }
  UsbStatus Condition(uint8_t request, const TransferCondition& condition) {
    auto bytes = condition.Encode();
    return Vendor(request, bytes).status;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The decoded
  // status is dereferenced unchecked, so this relies on Decode accepting four bytes.
  WatchStatus StatusRequest() {
    std::array<uint8_t, 4> bytes{};
    EXPECT_EQ(Vendor(DOCK_REQ_GET_STATUS, bytes).status, UsbStatus::Ok);
    return *WatchStatus::Decode(bytes);
  }
  // Returns the flags byte of the next report. Reading takes the report away, so a second call
  // waits for a new one. Any failed read gives nullopt, a time-out as well as a stall or a cancel,
  // and 0x00 is a real report: a watch that is gone.
  std::optional<uint8_t> Report(uint32_t timeout_ms = 2000) {
    std::array<uint8_t, 4> bytes{};
    const auto result = model_->InterruptIn(EP_INTERRUPT, bytes, timeout_ms);
    if (!result.ok()) return std::nullopt;
    EXPECT_EQ(result.transferred, 4u);
    return bytes[0];
  }
  // Reads the connect report as well, so that a later Report() in the test sees the next change
  // and not this one. 0x03 is WATCH_PRESENT and WATCH_CONNECTED together. A failed ASSERT leaves
  // just this helper; the calling test goes on.
  void Connect() {
    std::array<uint8_t, 1> answer{};
    ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
    ASSERT_EQ(answer[0], 1);
    ASSERT_EQ(Report(), 0x03);
  }
  usb::UsbResult Out(std::span<const uint8_t> data) { return model_->BulkOut(EP_BULK_OUT, data, 2000); }
  usb::UsbResult In(std::span<uint8_t> data, uint32_t timeout_ms = 2000) {
    return model_->BulkIn(EP_BULK_IN, data, timeout_ms);
  }
  // Writes `data` into the expected image at `start`.
  void Expect(uint32_t start, std::span<const uint8_t> data) {
    // The range must lie inside the card, since std::copy checks no bounds. Pass just the bytes
    // that should have landed, not all that were sent.
    std::copy(data.begin(), data.end(), expected_.begin() + start);
  }
  ::testing::AssertionResult ImageAsExpected() { return SameBytes(ReadFile(path_), expected_); }

  // Members are built in this order and destroyed in reverse: path_ needs dir_ to exist, and the
  // model is gone before the directory is.
  testing::TempDir dir_;
  std::string path_ = dir_ / "card.img";
  std::unique_ptr<DockModel> model_;
  std::vector<uint8_t> expected_;
};

// Starts from a default DockFaults and lets the caller change a field, so the set given to
// SetFaults carries nothing over from the step before.
template <class Set>
DockFaults With(Set set) {
  DockFaults faults;
  set(faults);
  return faults;
}

// Bytes rise by 13 modulo 256: seed 1 gives 1, 14, 27 and, at index 20, 261 - 256 = 5. As 13 is
// odd, the pattern repeats only after 256 bytes, so most shifts show up, and two different seeds
// differ at every position.
std::vector<uint8_t> Data(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

TEST_F(DockModelTest, WriteLandsExactlyInTheConditionsRange) {
  struct Case {
    uint32_t start, length, piece;
  };
  // The piece sizes leave odd tails on purpose: 10000 bytes in 64s end with a piece of 16, 512 in
  // 100s with one of 12, and 3 * 4096 + 1 with a single byte. The ranges do not overlap, and the
  // image carries over from case to case.
  const Case cases[] = {
      {0, 512, 512},                        // header block in one go
      {0x200, 8192, 2048},                  // song index in download-sized pieces
      {0x4200, 10000, 64},                  // not block sized, small packets
      {kCardSize - 512, 512, 100},          // last block of the card
      {0x10000, 3 * 4096 + 1, 4096},        // ends with a single byte
  };
  uint8_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    Connect();
    ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, c.start, c.length), UsbStatus::Ok);
    const auto data = Data(c.length, seed++);
    for (size_t at = 0; at < data.size(); at += c.piece) {
      // Asked before each piece: the card has to stay in the receiving state until the last
      // announced byte is in, and the instant bus then makes it ready straight away.
      EXPECT_EQ(StatusRequest().card_state, kCardReceiving);
      const size_t n = std::min<size_t>(c.piece, data.size() - at);
      const auto result = Out(std::span(data).subspan(at, n));
      ASSERT_EQ(result.status, UsbStatus::Ok);
      ASSERT_EQ(result.transferred, n);
    }
    const auto status = StatusRequest();
    EXPECT_EQ(status.flags, WATCH_PRESENT | WATCH_CONNECTED);
    EXPECT_EQ(status.card_state, CARD_STATE_READY);
    EXPECT_FALSE(status.failed());
    Expect(c.start, data);
    EXPECT_TRUE(ImageAsExpected());
  }
}

TEST_F(DockModelTest, ReadServesTheConditionsRange) {
  Connect();
  struct Case {
    uint32_t start, length, piece;
  };
  // The range may start and end off any block boundary: 777 with 3001 bytes is served as three
  // reads of 1000 and one of 1.
  for (const Case c : {Case{0, 512, 512}, Case{0x2200, 8192, 4096}, Case{777, 3001, 1000}, Case{kCardSize - 64, 64, 64}}) {
    SCOPED_TRACE(c.start);
    ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, c.start, c.length), UsbStatus::Ok);
    std::vector<uint8_t> got;
    while (got.size() < c.length) {
      EXPECT_EQ(StatusRequest().card_state, kCardSending);
      // The buffer keeps its full size for the tail too, so the last read may ask for more than is
      // left; the count in the result says how much of it is data.
      std::vector<uint8_t> piece(c.piece);
      const auto result = In(piece);
      ASSERT_EQ(result.status, UsbStatus::Ok);
      // An Ok with zero bytes would keep this loop running for ever.
      ASSERT_GT(result.transferred, 0u);
      got.insert(got.end(), piece.begin(), piece.begin() + static_cast<long>(result.transferred));
    }
    EXPECT_EQ(got, std::vector<uint8_t>(expected_.begin() + c.start, expected_.begin() + c.start + c.length));
    EXPECT_EQ(StatusRequest(), (WatchStatus{WATCH_PRESENT | WATCH_CONNECTED, CARD_STATE_READY, 0, 0}));
  }
  // Asking for more than the range holds ends with what is left.
  ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, 1000, 100), UsbStatus::Ok);
  std::vector<uint8_t> big(4096);
  EXPECT_EQ(In(big).transferred, 100u);
  // With nothing to send the dock keeps the host waiting.
  EXPECT_EQ(In(big, 30).status, UsbStatus::Timeout);
  EXPECT_TRUE(ImageAsExpected());
}

// A bad range is not refused where it is sent: the condition and the bulk transfer both come back
// Ok, and the failure appears only in the status. A host that skips the status request would take
// these writes for good ones.
TEST_F(DockModelTest, TransfersThatGoWrongSetTheErrorBitAndTouchNothingElse) {
  const auto data = Data(1024, 9);
  struct Case {
    const char* name;
    TransferCondition condition;
    size_t sent;           // bytes sent on bulk OUT
    bool abort;            // an abort follows
    bool lands;            // the first min(sent, length) bytes reach the card
  };
  // A range that is wrong as a whole writes nothing: "past the end" does not even store the 512
  // bytes that would fit. In "wraps round" 0xFFFFFE00 + 1024 comes to 0x200 in 32 bits, an address
  // inside the card, so an end test alone would let it through.
  const Case cases[] = {
      {"past the end", TransferCondition::ForRange(kCardSize - 512, 1024), 1024, false, false},
      {"end disagrees", {0, 0x8000, 0x8000 + 512, 1024}, 1024, false, false},
      {"wraps round", TransferCondition::ForRange(0xFFFFFE00u, 1024), 1024, false, false},
      {"short then abort", TransferCondition::ForRange(0x8000, 1024), 700, true, true},
      {"extra bytes", TransferCondition::ForRange(0x9000, 512), 1024, false, true},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, c.condition), UsbStatus::Ok);
    const auto result = Out(std::span(data).first(c.sent));
    EXPECT_EQ(result.status, UsbStatus::Ok);
    EXPECT_EQ(result.transferred, c.sent);  // the dock takes the bytes, keeping only announced ones
    if (c.abort) {
      EXPECT_EQ(Vendor(DOCK_REQ_ABORT).status, UsbStatus::Ok);
    }
    const auto status = StatusRequest();
    EXPECT_TRUE(status.failed());
    EXPECT_EQ(status.card_state, CARD_STATE_READY);
    // For the short write min(700, 1024) gives 700 bytes, for the one with extra bytes min(1024,
    // 512) gives 512. What arrived before the failure stays on the card; nothing is rolled back.
    if (c.lands) Expect(c.condition.start, std::span(data).first(std::min<size_t>(c.sent, c.condition.length)));
    EXPECT_TRUE(ImageAsExpected());
    // The next accepted condition starts clean.
    ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, 0, 0), UsbStatus::Ok);
    // A zero-length read condition is enough to clear the error bit, and it announces no bytes
    // that could get mixed up with the next case.
    EXPECT_FALSE(StatusRequest().failed());
  }
  // Bytes with no condition at all are dropped too.
  EXPECT_EQ(Out(data).transferred, data.size());
  EXPECT_TRUE(StatusRequest().failed());
  EXPECT_TRUE(ImageAsExpected());
  // An abort with nothing pending is no failure, and the kernel driver's second abort (wValue 1)
  // keeps the first one's verdict.
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0, 512), UsbStatus::Ok);
  ASSERT_EQ(Out(std::span(data).first(512)).status, UsbStatus::Ok);
  EXPECT_EQ(Vendor(DOCK_REQ_ABORT, {}, 0).status, UsbStatus::Ok);
  EXPECT_EQ(Vendor(DOCK_REQ_ABORT, {}, 1).status, UsbStatus::Ok);
  EXPECT_FALSE(StatusRequest().failed());
  // Now the first abort cuts off a read of which nothing was fetched, which counts as a failure.
  // The second finds nothing pending and must not wipe that out, or the driver would see a good
  // status.
  ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, 0, 512), UsbStatus::Ok);
  EXPECT_EQ(Vendor(DOCK_REQ_ABORT, {}, 0).status, UsbStatus::Ok);
  EXPECT_EQ(Vendor(DOCK_REQ_ABORT, {}, 1).status, UsbStatus::Ok);
  EXPECT_TRUE(StatusRequest().failed());
}

TEST_F(DockModelTest, ConditionsNeedTheCardConnected) {
  // The watch is in the dock here, but presence alone is not enough: without a connect all three
  // conditions stall.
  for (uint8_t request : {DOCK_REQ_WRITE_CONDITION, DOCK_REQ_READ_CONDITION, DOCK_REQ_ERASE_CONDITION})
    EXPECT_EQ(Condition(request, 0, 512), UsbStatus::Stall);
  Connect();
  EXPECT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0, 512), UsbStatus::Ok);
  EXPECT_EQ(Vendor(DOCK_REQ_DISCONNECT).status, UsbStatus::Ok);
  // A disconnect sends a report of its own, with the watch still present.
  EXPECT_EQ(Report(), WATCH_PRESENT);
  const auto status = StatusRequest();
  EXPECT_EQ(status.card_state, kCardNotConnected);
  EXPECT_TRUE(status.failed());  // the write it cut short
  EXPECT_EQ(Condition(DOCK_REQ_READ_CONDITION, 0, 512), UsbStatus::Stall);
  // After a disconnect, bulk OUT still takes the bytes and drops them. That differs from a watch
  // that was taken out during a write, where the endpoint stalls.
  EXPECT_EQ(Out(Data(512, 1)).transferred, 512u);
  EXPECT_TRUE(ImageAsExpected());
}

// An erase has no bulk stage: the condition alone does the work, and at instant speed the image
// can be compared right after it.
TEST_F(DockModelTest, EraseClearsItsRangeOnly) {
  Connect();
  ASSERT_EQ(Condition(DOCK_REQ_ERASE_CONDITION, 0x4200, 1024), UsbStatus::Ok);
  std::fill_n(expected_.begin() + 0x4200, 1024, 0x00);
  EXPECT_TRUE(ImageAsExpected());
  EXPECT_EQ(StatusRequest().card_state, CARD_STATE_READY);
  // This range starts inside the card and runs 512 bytes past its end. It is refused as a whole,
  // so the last block keeps its content.
  ASSERT_EQ(Condition(DOCK_REQ_ERASE_CONDITION, kCardSize - 512, 1024), UsbStatus::Ok);
  EXPECT_TRUE(StatusRequest().failed());
  EXPECT_TRUE(ImageAsExpected());
}

TEST_F(DockModelTest, VendorRequestsOnlyInTheirExactForm) {
  Connect();
  struct Case {
    const char* name;
    SetupPacket setup;
  };
  // Direction, type, recipient, wValue, wIndex and wLength all have to match. Most entries break
  // just one of them in an otherwise valid request, so a stall can be traced to that field; the
  // last four use request numbers the dock does not answer.
  const Case stalls[] = {
      {"status as host-to-device", {kVendorOut, DOCK_REQ_GET_STATUS, 0, 0, 4}},
      {"status, 3 bytes", {kVendorIn, DOCK_REQ_GET_STATUS, 0, 0, 3}},
      {"status, 5 bytes", {kVendorIn, DOCK_REQ_GET_STATUS, 0, 0, 5}},
      {"status, wIndex 1", {kVendorIn, DOCK_REQ_GET_STATUS, 0, 1, 4}},
      {"status, wValue 1", {kVendorIn, DOCK_REQ_GET_STATUS, 1, 0, 4}},
      {"status to the device", {USB_DIR_IN | USB_TYPE_VENDOR | USB_RECIP_DEVICE, DOCK_REQ_GET_STATUS, 0, 0, 4}},
      {"status as class request", {USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE, DOCK_REQ_GET_STATUS, 0, 0, 4}},
      {"write condition, 15 bytes", {kVendorOut, DOCK_REQ_WRITE_CONDITION, 0, 0, 15}},
      {"read condition as device-to-host", {kVendorIn, DOCK_REQ_READ_CONDITION, 0, 0, 16}},
      {"abort, wValue 2", {kVendorOut, DOCK_REQ_ABORT, 2, 0, 0}},
      {"abort with data", {kVendorOut, DOCK_REQ_ABORT, 0, 0, 1}},
      {"cid, 8 bytes", {kVendorIn, DOCK_REQ_GET_CID, 0, 0, 8}},
      {"connect, 2 bytes", {kVendorIn, DOCK_REQ_CONNECT, 0, 0, 2}},
      {"disconnect as device-to-host", {kVendorIn, DOCK_REQ_DISCONNECT, 0, 0, 0}},
      {"request 5", {kVendorIn, 5, 0, 0, 4}},
      {"request 8", {kVendorOut, 8, 0, 0, 0}},
      {"request 13", {kVendorIn, 13, 0, 0, 1}},
      {"request 255", {kVendorOut, 255, 0, 0, 0}},
  };
  for (const auto& c : stalls) {
    SCOPED_TRACE(c.name);
    // Sized to wLength, so that a call cannot fail as InvalidParam and hide whether the dock
    // itself stalls the request.
    std::vector<uint8_t> data(c.setup.length);
    EXPECT_EQ(model_->Control(c.setup, data).status, UsbStatus::Stall);
  }
  // The dock stays in order after all that.
  EXPECT_EQ(StatusRequest(), (WatchStatus{WATCH_PRESENT | WATCH_CONNECTED, CARD_STATE_READY, 0, 0}));
  std::array<uint8_t, 16> reg{};
  ASSERT_EQ(Vendor(DOCK_REQ_GET_CID, reg).status, UsbStatus::Ok);
  EXPECT_EQ(reg, model_->card().cid());
  ASSERT_EQ(Vendor(DOCK_REQ_GET_CSD, reg).status, UsbStatus::Ok);
  EXPECT_EQ(CsdCapacity(reg), kCardSize);
  // A data stage that does not match wLength is the caller's mistake.
  std::array<uint8_t, 2> small{};
  EXPECT_EQ(model_->Control(VendorSetup(DOCK_REQ_GET_STATUS), small).status, UsbStatus::InvalidParam);
}

TEST_F(DockModelTest, StandardRequestsAndDescriptors) {
  const auto device = model_->DeviceDescriptor();
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[0], 18);
  EXPECT_EQ(device[1], USB_DT_DEVICE);
  EXPECT_EQ(zolaria::LoadLe16(device, 2), 0x0110);
  EXPECT_EQ(zolaria::LoadLe16(device, 8), BuiltInDockIdentity().vendor);
  EXPECT_EQ(zolaria::LoadLe16(device, 10), BuiltInDockIdentity().product);
  EXPECT_EQ(device[17], 1);

  const auto config = model_->ConfigDescriptor();
  // Bytes 2 and 3 hold the total length of the configuration with its interface and endpoint
  // descriptors, so it must equal the size of the whole block.
  ASSERT_EQ(config.size(), zolaria::LoadLe16(config, 2));
  // Walk the descriptors: one interface, then its endpoints.
  std::vector<std::array<uint8_t, 3>> endpoints;  // address, attributes, packet size
  bool interface_seen = false;
  for (size_t at = 0; at < config.size(); at += config[at]) {
    // The first byte of a descriptor is its length and the step to the next one; a zero would stop
    // the walk from moving on.
    ASSERT_GT(config[at], 0);
    if (config[at + 1] == USB_DT_INTERFACE) {
      interface_seen = true;
      EXPECT_EQ(config[at + 2], 0);     // interface 0
      EXPECT_EQ(config[at + 4], 3);     // endpoints
      EXPECT_EQ(config[at + 5], 0xFF);  // class
      EXPECT_EQ(config[at + 7], 0xFF);  // protocol
      EXPECT_EQ(config[at + 8], 3);     // named by string 3
    }
    if (config[at + 1] == USB_DT_ENDPOINT)
      endpoints.push_back({config[at + 2], config[at + 3], static_cast<uint8_t>(zolaria::LoadLe16(config, at + 4))});
  }
  EXPECT_TRUE(interface_seen);
  // Bit 7 of the address marks an IN endpoint; attribute 2 is bulk and 3 is interrupt. The
  // interrupt packet size of 4 is exactly one status report.
  const std::vector<std::array<uint8_t, 3>> wanted = {{0x01, 2, 64}, {0x82, 2, 64}, {0x83, 3, 4}};
  EXPECT_EQ(endpoints, wanted);

  // Through the control endpoint as a host reads them.
  std::vector<uint8_t> buffer(255);
  auto result = model_->Control(StringDescriptorSetup(0, 255), buffer);
  ASSERT_TRUE(result.ok());
  // String 0 lists the languages: length 4, type 3, then 0x0409 (US English) low byte first. The
  // host asks for 255 bytes and gets the short descriptor.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  result = model_->Control(StringDescriptorSetup(3, 128), std::span(buffer).first(128));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(usb::StringDescriptorText(std::span(buffer).first(result.transferred)), "Zolaria Dock Interface");
  EXPECT_EQ(model_->Control(StringDescriptorSetup(4, 128), std::span(buffer).first(128)).status, UsbStatus::Stall);
  // A host reads these first 8 bytes before it knows the packet size of endpoint 0, which is in
  // byte 7. The dock has to cut its 18-byte descriptor to the length asked for.
  const SetupPacket device_head{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 8};
  result = model_->Control(device_head, std::span(buffer).first(8));
  EXPECT_EQ(result.transferred, 8u);
  EXPECT_EQ(buffer[7], 64);
  // Type 6 is the device qualifier, which a device without high speed must answer with a stall.
  const SetupPacket qualifier{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, 6 << 8, 0, 10};
  EXPECT_EQ(model_->Control(qualifier, std::span(buffer).first(10)).status, UsbStatus::Stall);

  std::array<uint8_t, 1> one{};
  // No SET_CONFIGURATION has been sent yet, so the dock counts as configured from the start.
  // Configuration 1 and alternate setting 0 are then accepted, and the next higher value of each
  // stalls.
  ASSERT_TRUE(model_->Control({USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, 1}, one).ok());
  EXPECT_EQ(one[0], 1);
  EXPECT_TRUE(model_->Control({0, USB_REQ_SET_CONFIGURATION, 1, 0, 0}, {}).ok());
  EXPECT_EQ(model_->Control({0, USB_REQ_SET_CONFIGURATION, 2, 0, 0}, {}).status, UsbStatus::Stall);
  EXPECT_TRUE(model_->Control({USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, 0, 0, 0}, {}).ok());
  EXPECT_EQ(model_->Control({USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, 1, 0, 0}, {}).status, UsbStatus::Stall);

  // Halt set and cleared by the host shows in the endpoint's status and in its transfers.
  auto halt_bit = [&](uint8_t endpoint) {
    // The endpoint status is two bytes, with the halt flag in bit 0 of the first.
    std::array<uint8_t, 2> st{};
    EXPECT_TRUE(model_->Control({USB_DIR_IN | USB_RECIP_ENDPOINT, USB_REQ_GET_STATUS, 0, endpoint, 2}, st).ok());
    return st[0] & 1;
  };
  EXPECT_TRUE(model_->Control({USB_RECIP_ENDPOINT, USB_REQ_SET_FEATURE, USB_FEATURE_ENDPOINT_HALT, 0x82, 0}, {}).ok());
  EXPECT_EQ(halt_bit(0x82), 1);
  std::array<uint8_t, 64> in{};
  // No read condition is pending, so this read would otherwise wait for its time-out; the halt has
  // to end it with a stall instead.
  EXPECT_EQ(In(in).status, UsbStatus::Stall);
  EXPECT_TRUE(model_->Control({USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_HALT, 0x82, 0}, {}).ok());
  EXPECT_EQ(halt_bit(0x82), 0);
  EXPECT_EQ(model_->Control({USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_HALT, 0x84, 0}, {}).status,
            UsbStatus::Stall);
}

TEST_F(DockModelTest, ReportsOnInsertRemoveAndConnect) {
  // Long enough for the two status requests after the connect to catch the connecting state, and
  // well below the 2000 ms that Report() waits.
  model_->SetConnectDelay(150);
  std::array<uint8_t, 1> answer{};
  ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(StatusRequest().flags, WATCH_PRESENT);  // not before the delay
  EXPECT_EQ(StatusRequest().card_state, kCardConnecting);
  EXPECT_EQ(Report(), WATCH_PRESENT | WATCH_CONNECTED);  // the reader waits for it
  EXPECT_EQ(StatusRequest(), (WatchStatus{WATCH_PRESENT | WATCH_CONNECTED, CARD_STATE_READY, 0, 0}));

  // A second connect is reported again, so a transport waiting for it is not left hanging.
  ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
  EXPECT_EQ(Report(), WATCH_PRESENT | WATCH_CONNECTED);

  model_->RemoveWatch();
  EXPECT_EQ(Report(), 0x00);
  EXPECT_EQ(StatusRequest(), (WatchStatus{0, kCardNoWatch, 0, 0}));
  ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
  // The request itself succeeds without a watch; the refusal is in the answer byte, so a host has
  // to look at both.
  EXPECT_EQ(answer[0], 0);  // no watch, no connection
  std::array<uint8_t, 16> reg{};
  EXPECT_EQ(Vendor(DOCK_REQ_GET_CID, reg).status, UsbStatus::Stall);
  // A watch put back in is present but not connected: the earlier connection does not return by
  // itself.
  model_->InsertWatch();
  EXPECT_EQ(Report(), WATCH_PRESENT);
  model_->InsertWatch();  // already in: nothing new
  EXPECT_EQ(Report(40), std::nullopt);
}

TEST_F(DockModelTest, TheInterruptEndpointHoldsOnlyTheLatestReport) {
  // Changes nobody read: out, in, connected, out, in. Only the last state is waiting.
  Connect();
  model_->RemoveWatch();
  model_->InsertWatch();
  std::array<uint8_t, 1> answer{};
  ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
  model_->RemoveWatch();
  model_->InsertWatch();
  // A queue would give 0x00 here, from the first removal. The last insert left the watch present
  // and unconnected, and that is the one report to be had.
  EXPECT_EQ(Report(), WATCH_PRESENT);
  EXPECT_EQ(Report(40), std::nullopt) << "older reports were overwritten, not queued";
  // An unplug drops the waiting report with everything else.
  model_->RemoveWatch();
  model_->Unplug();
  model_->Replug();
  EXPECT_EQ(Report(40), std::nullopt);
}

TEST_F(DockModelTest, RemovingTheWatchFailsThePendingTransfer) {
  Connect();
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0x4200, 2048), UsbStatus::Ok);
  const auto data = Data(2048, 3);
  ASSERT_EQ(Out(std::span(data).first(1024)).transferred, 1024u);
  model_->RemoveWatch();
  EXPECT_EQ(Report(), 0x00);
  const auto status = StatusRequest();
  EXPECT_EQ(status.flags, 0);
  EXPECT_TRUE(status.failed());
  // With the watch out, the rest of the write is refused. The first 1024 bytes were already on the
  // card and remain there.
  EXPECT_EQ(Out(std::span(data).subspan(1024)).status, UsbStatus::Stall);
  Expect(0x4200, std::span(data).first(1024));
  EXPECT_TRUE(ImageAsExpected());
}

TEST_F(DockModelTest, Faults) {
  const auto data = Data(4096, 5);
  // A refused request stalls; the others still work.
  model_->SetFaults(With([](DockFaults& f) { f.refuse_request = DOCK_REQ_GET_CID; }));
  std::array<uint8_t, 16> reg{};
  EXPECT_EQ(Vendor(DOCK_REQ_GET_CID, reg).status, UsbStatus::Stall);
  // The registers answer while the watch is merely present; no connect has been made in this test
  // so far.
  EXPECT_EQ(Vendor(DOCK_REQ_GET_CSD, reg).status, UsbStatus::Ok);

  // Never connect: accepted, but neither report nor status ever shows it.
  model_->SetFaults(With([](DockFaults& f) { f.never_connect = true; }));
  std::array<uint8_t, 1> answer{};
  ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(Report(60), std::nullopt);
  EXPECT_FALSE(StatusRequest().connected());

  // Silent: the status shows the connection, no report does.
  model_->SetFaults(With([](DockFaults& f) { f.silent_connect = true; }));
  // This connect also serves the steps below: they send conditions, which need a connected card,
  // and the test does not call Connect(). Moving or dropping this step would make them stall.
  ASSERT_EQ(Vendor(DOCK_REQ_CONNECT, answer).status, UsbStatus::Ok);
  EXPECT_EQ(Report(60), std::nullopt);
  EXPECT_TRUE(StatusRequest().connected());

  // A stalled bulk endpoint takes nothing until the host clears the halt.
  model_->SetFaults(With([](DockFaults& f) { f.stall_endpoint = EP_BULK_OUT; }));
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0x4200, 512), UsbStatus::Ok);
  EXPECT_EQ(Out(std::span(data).first(512)).status, UsbStatus::Stall);
  // The second try shows that the halt stays set after the first stall has been reported.
  EXPECT_EQ(Out(std::span(data).first(512)).status, UsbStatus::Stall);
  EXPECT_TRUE(ImageAsExpected());
  // The condition outlives the halt: once it is cleared, the same 512 bytes go through without
  // being announced again. The bulk IN step below relies on this as well.
  model_->ClearHalt(EP_BULK_OUT);
  EXPECT_EQ(Out(std::span(data).first(512)).transferred, 512u);
  Expect(0x4200, std::span(data).first(512));
  EXPECT_TRUE(ImageAsExpected());

  model_->SetFaults(With([](DockFaults& f) { f.stall_endpoint = EP_BULK_IN; }));
  ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, 0, 512), UsbStatus::Ok);
  std::vector<uint8_t> in(512);
  EXPECT_EQ(In(in).status, UsbStatus::Stall);
  model_->ClearHalt(EP_BULK_IN);
  EXPECT_EQ(In(in).transferred, 512u);

  // Failing after N bytes: those N reach the card, then the endpoint stalls and the card reports it.
  model_->SetFaults(With([](DockFaults& f) { f.fail_after_bytes = 1000; }));
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0x8000, 4096), UsbStatus::Ok);
  auto result = Out(data);
  EXPECT_EQ(result.status, UsbStatus::Stall);
  EXPECT_EQ(result.transferred, 1000u);
  EXPECT_TRUE(StatusRequest().failed());
  Expect(0x8000, std::span(data).first(1000));
  EXPECT_TRUE(ImageAsExpected());
  model_->ClearHalt(EP_BULK_OUT);
  ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, 0x8000, 4096), UsbStatus::Ok);
  in.assign(4096, 0);
  // The write before it already moved 1000 bytes, yet this read gets its own 1000 before the
  // stall, so the fault does not count over both transfers together.
  result = In(in);
  EXPECT_EQ(result.status, UsbStatus::Stall);
  EXPECT_EQ(result.transferred, 1000u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, in.begin()));
  model_->ClearHalt(EP_BULK_IN);

  // A corrupt byte: the write goes through and is reported done, with that byte's lowest bit
  // flipped; a write beside it is untouched.
  model_->SetFaults(With([](DockFaults& f) { f.corrupt_address = 0xC000 + 700; }));
  // data[700] is 5 + 700 * 13 = 9105, which is 145 modulo 256, and reaches the card as 144. The
  // status stays good, so a host finds this fault only by reading the data back.
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0xC000, 4096), UsbStatus::Ok);
  EXPECT_EQ(Out(data).transferred, 4096u);
  EXPECT_FALSE(StatusRequest().failed());
  auto spoilt = data;
  spoilt[700] ^= 0x01;
  Expect(0xC000, spoilt);
  // The fault is still set, but this range begins at 0xD000, beyond the spoilt address, so its
  // bytes must arrive unchanged.
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0xC000 + 4096, 512), UsbStatus::Ok);
  EXPECT_EQ(Out(std::span(data).first(512)).transferred, 512u);
  Expect(0xC000 + 4096, std::span(data).first(512));
  EXPECT_TRUE(ImageAsExpected());

  // Taking the watch out after N bytes.
  model_->SetFaults(With([](DockFaults& f) { f.remove_after_bytes = 1536; }));
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0x10000, 4096), UsbStatus::Ok);
  // Empties the interrupt endpoint, so the report read after the transfer can only come from the
  // removal. The loop tests whether a report exists, not its value, so a 0x00 report would not end
  // it early.
  while (Report(1)) {
  }
  result = Out(data);
  EXPECT_EQ(result.status, UsbStatus::Stall);
  EXPECT_EQ(result.transferred, 1536u);
  EXPECT_EQ(Report(), 0x00);
  const auto status = StatusRequest();
  EXPECT_FALSE(status.present());
  EXPECT_TRUE(status.failed());
  Expect(0x10000, std::span(data).first(1536));
  EXPECT_TRUE(ImageAsExpected());
}

TEST_F(DockModelTest, FullSpeedProgramsAfterAWriteAndPacesTheData) {
  Connect();
  model_->SetSpeed(BusSpeed::FullSpeed);
  const auto data = Data(8192, 11);
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0x4200, 8192), UsbStatus::Ok);
  ASSERT_EQ(Out(data).transferred, 8192u);
  EXPECT_EQ(StatusRequest().card_state, kCardProgramming);
  // At full speed the last byte does not make the card ready: it is still programming when asked
  // straight after the write, so a host has to poll before it goes on.
  WatchStatus status;
  // Polls at most 200 times, 5 ms apart, about a second. The status is assigned inside the
  // condition, so the checks below see the last answer.
  for (int poll = 0; poll < 200 && !(status = StatusRequest()).ready(); ++poll)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(status.ready());
  EXPECT_FALSE(status.failed());
  Expect(0x4200, data);
  EXPECT_TRUE(ImageAsExpected());
}

TEST(FullSpeedFramesTest, TransfersTakeWholePacketSlotsAndEndWithTheirFrame) {
  struct Case {
    uint64_t bytes, packets, frames;
    double rate;  // MB/s, transfers made one at a time
  };
  // A packet carries up to 64 bytes and a 1 ms frame holds 19 of them, 1216 bytes. One byte more,
  // 1217, needs 20 packets and so 2 frames, and the rate falls to 1217 bytes in 2 ms, 0.6085 MB/s.
  // For 8192 bytes, 128 packets fill 6 frames and part of a seventh.
  const Case cases[] = {
      {0, 1, 1, 0.0},          // a zero-length packet still takes a slot
      {1, 1, 1, 0.001},        // a short packet too
      {64, 1, 1, 0.064},
      {65, 2, 1, 0.065},
      {512, 8, 1, 0.512},      // the kernel driver's pieces: one frame each
      {1216, 19, 1, 1.216},    // a full frame
      {1217, 20, 2, 0.6085},
      {2048, 32, 2, 1.024},    // the card library's download pieces
      {4096, 64, 4, 1.024},
      {8192, 128, 7, 8.192 / 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(BulkPackets(c.bytes), c.packets);
    EXPECT_EQ(BulkFrames(c.bytes), c.frames);
    EXPECT_NEAR(FullSpeedRate(c.bytes) / 1e6, c.rate, 1e-9);
  }
  EXPECT_EQ(kFullSpeedPeakBytesPerSecond, 1'216'000u);
}

// Only lower bounds: a slow machine makes transfers late, never early.
TEST_F(DockModelTest, FullSpeedChargesAFramePerTransferMadeOneAtATime) {
  Connect();
  model_->SetSpeed(BusSpeed::FullSpeed);
  constexpr int kPieces = 24;
  const auto data = Data(512 * kPieces, 21);
  ASSERT_EQ(Condition(DOCK_REQ_WRITE_CONDITION, 0x4200, 512 * kPieces), UsbStatus::Ok);
  auto start = std::chrono::steady_clock::now();
  // Each piece is 8 packets, so two would fit in one frame, but each call waits for the one
  // before. That makes 24 frames, and the check asks for 23 ms, one frame less.
  for (int i = 0; i < kPieces; ++i) ASSERT_EQ(Out(std::span(data).subspan(512 * i, 512)).transferred, 512u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPieces - 1))
      << "a 512-byte transfer leaves the rest of its frame unused when the next waits for it";
  // Read back as one transfer: 192 packets need 11 frames, not 24.
  ASSERT_EQ(Condition(DOCK_REQ_READ_CONDITION, 0x4200, 512 * kPieces), UsbStatus::Ok);
  // The read condition is accepted right after the write, with no poll for the end of programming.
  // 192 packets over 19 per frame round up to 11 frames, so at least 10 ms are expected.
  std::vector<uint8_t> back(data.size());
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(In(back).transferred, back.size());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(BulkFrames(back.size()) - 1));
  EXPECT_EQ(back, data);
}

TEST_F(DockModelTest, BlockedCallsWakeOnCancelAndUnplug) {
  // Nothing to report and no time-out: the read waits until it is ended.
  std::array<uint8_t, 4> report{};
  std::vector<uint8_t> in(512);
  {
    // Starts with values that differ from the expected outcome, so a call that never stored its
    // result fails the check.
    usb::UsbResult result{UsbStatus::Ok, 99};
    std::thread reader([&] { result = model_->InterruptIn(EP_INTERRUPT, report, usb::kNoTimeout); });
    // Gives the thread time to enter the call, so the cancel meets a read that is already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    model_->Cancel(EP_INTERRUPT);
    reader.join();
    EXPECT_EQ(result.status, UsbStatus::Cancelled);
  }
  // Takes the connect report away too; left waiting, it would end the interrupt read below at once
  // instead of letting it block. The bulk read blocks because no read condition is pending.
  Connect();
  const uint64_t generation = model_->plug_generation();
  usb::UsbResult interrupt{UsbStatus::Ok, 99}, bulk{UsbStatus::Ok, 99};
  std::thread a([&] { interrupt = model_->InterruptIn(EP_INTERRUPT, report, usb::kNoTimeout); });
  std::thread b([&] { bulk = model_->BulkIn(EP_BULK_IN, in, usb::kNoTimeout); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  model_->Unplug();
  a.join();
  b.join();
  EXPECT_EQ(interrupt.status, UsbStatus::NoDevice);
  EXPECT_EQ(bulk.status, UsbStatus::NoDevice);
  std::array<uint8_t, 4> bytes{};
  EXPECT_EQ(Vendor(DOCK_REQ_GET_STATUS, bytes).status, UsbStatus::NoDevice);

  model_->Replug();
  // The watch is still in after the replug, but the connection is gone and must be made again.
  EXPECT_EQ(StatusRequest(), (WatchStatus{WATCH_PRESENT, kCardNotConnected, 0, 0}));  // fresh
  EXPECT_EQ(Report(20), std::nullopt);
  // A caller tied to the dock before the unplug stays cut off.
  EXPECT_EQ(model_->Control(VendorSetup(DOCK_REQ_GET_STATUS), bytes, {std::nullopt, generation}).status,
            UsbStatus::NoDevice);
  // A cancel since the caller looked at the epoch ends its call at once.
  const uint64_t epoch = model_->CancelEpoch(EP_INTERRUPT);
  model_->Cancel(EP_INTERRUPT);
  EXPECT_EQ(model_->InterruptIn(EP_INTERRUPT, report, usb::kNoTimeout, {epoch, std::nullopt}).status,
            UsbStatus::Cancelled);
}

TEST_F(DockModelTest, PlugNoticesFollowTheChangesEvenWhenTheyRace) {
  // The listener runs on whichever thread changed the plug, so the list needs a lock.
  std::mutex m;
  std::vector<bool> told;
  model_->AddPlugListener([&](bool plugged) {
    std::lock_guard lock(m);
    told.push_back(plugged);
  });
  // Two owners pull and push the plug at once; every change flips the state, so the notices
  // must alternate and end with how the dock stands.
  constexpr int kRounds = 2000;
  std::thread puller([&] {
    // An Unplug that finds the dock already out changes nothing and must give no notice, or two
    // equal notices would follow each other. The same goes for Replug, so there can be far fewer
    // notices than calls.
    for (int i = 0; i < kRounds; ++i) model_->Unplug();
  });
  std::thread pusher([&] {
    for (int i = 0; i < kRounds; ++i) model_->Replug();
  });
  puller.join();
  pusher.join();
  std::lock_guard lock(m);
  ASSERT_FALSE(told.empty());
  EXPECT_FALSE(told.front()) << "the dock starts plugged in, so the first change is an unplug";
  size_t out_of_order = 0;
  // Counts neighbours that are equal: out, in, in, out would give 1.
  for (size_t i = 1; i < told.size(); ++i) out_of_order += told[i] == told[i - 1] ? 1 : 0;
  EXPECT_EQ(out_of_order, 0u) << "of " << told.size() << " notices";
  EXPECT_EQ(told.back(), model_->plugged());
}

TEST_F(DockModelTest, ShortInterruptBufferOverflows) {
  // The removal leaves a four-byte report waiting. Read into two bytes it has to fail as an
  // overflow, not come back cut short.
  model_->RemoveWatch();
  std::array<uint8_t, 2> small{};
  EXPECT_EQ(model_->InterruptIn(EP_INTERRUPT, small, 1000).status, UsbStatus::Overflow);
  // An endpoint of the wrong direction or kind is the caller's error, not a stall, and is found
  // even with a zero time-out.
  EXPECT_EQ(model_->BulkOut(EP_BULK_IN, {}, 0).status, UsbStatus::InvalidParam);
  EXPECT_EQ(model_->InterruptIn(EP_BULK_IN, small, 0).status, UsbStatus::InvalidParam);
}

}  // namespace
}  // namespace dock::emulator
