// Fuzz target for zoldock's device control requests: the input is a sequence of requests with
// arbitrary input and output buffers (any length, too short ones included), each one request
// packet through the channel's request entry point, answered by the driver model over the
// emulated dock on a small card image. A request must never write past its output buffer, touch
// its input, nor claim more bytes than it has (or any, when it fails); the card may change only
// inside the ranges of write and erase conditions sent; a close leaves no transfer pending.
//
// Each request takes: one byte choosing the request (a known code, a code taken from the input's
// first four bytes, a bulk read, a bulk write, a close and reopen), one byte of input length, one
// of output length, then the input bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dock/driver/zoldock.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/dock_channel.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/byte_order.hpp"
#include "testing/temp_folder.hpp"

namespace {

constexpr uint32_t kCardSize = 32768;
constexpr size_t kGuard = 16;  // bytes past each output buffer that must stay untouched
constexpr uint8_t kGuardByte = 0xC5;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "zoldock device request fuzz: %s\n", what);
    std::abort();
  }
}

constexpr std::array<uint32_t, 17> kCodes = {
    dock::IOCTL_DOCK_SELECT_ALT_SETTING,  dock::IOCTL_DOCK_GET_ALT_SETTING,     dock::IOCTL_DOCK_GET_INTERFACE_LIST,
    dock::IOCTL_DOCK_SET_WRITE_CONDITION, dock::IOCTL_DOCK_SET_READ_CONDITION,  dock::IOCTL_DOCK_ABORT_TRANSFER,
    dock::IOCTL_DOCK_GET_WATCH_STATUS,    dock::IOCTL_DOCK_SET_ERASE_CONDITION, dock::IOCTL_DOCK_GET_CID,
    dock::IOCTL_DOCK_GET_CSD,             dock::IOCTL_DOCK_CONNECT,             dock::IOCTL_DOCK_DISCONNECT,
    dock::IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, dock::IOCTL_DOCK_GET_CONFIG_DESCRIPTOR,
    dock::IOCTL_DOCK_GET_STRING_DESCRIPTOR, dock::IOCTL_DOCK_REGISTER_EVENTS,   dock::IOCTL_DOCK_CONTROL_REQUEST};
constexpr size_t kRawCode = kCodes.size(), kRead = kCodes.size() + 1, kWrite = kCodes.size() + 2,
                 kReopen = kCodes.size() + 3, kChoices = kCodes.size() + 4;
static_assert(kReopen + 1 == kChoices, "the last choice closes and reopens");

// One dock for the whole run; each input starts from a fresh card, a dock plugged in afresh and
// a fresh open.
struct Dock {
  zolaria::testing::TempFolder folder;
  std::shared_ptr<dock::emulator::CardImage> card;
  std::shared_ptr<dock::emulator::DockModel> model;
  std::unique_ptr<dock::driver::ZolDock> zoldock;
  Dock() {
    card = dock::emulator::CardImage::Create(folder / "card.img", kCardSize).image;
    Check(card != nullptr, "no card image");
    dock::emulator::DockSettings settings;
    settings.speed = dock::emulator::BusSpeed::Instant;
    settings.connect_delay_ms = 0;
    model = std::make_shared<dock::emulator::DockModel>(card, settings);
    dock::driver::ZolDockOptions options;
    options.identity = model->settings().identity;
    zoldock = std::make_unique<dock::driver::ZolDock>(std::make_shared<dock::emulator::EmulatedUsbBus>(model), options);
  }
  std::shared_ptr<dock::DockChannel> Open() {
    zoldock->Settle();
    const auto numbers = zoldock->DeviceNumbers();
    Check(numbers.size() == 1, "the dock is not there");
    return zoldock->Open(dock::driver::kDockWin32Prefix + std::to_string(numbers.front()) + dock::kUnitSuffix);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dock dock;
  // Nothing of the last input may carry over: no condition pending, no erase running, the
  // device added and started anew.
  dock.model->Unplug();
  dock.model->Replug();
  std::vector<uint8_t> blank(kCardSize, 0);
  dock.card->Write(0, blank);
  dock.model->SetFaults({});
  auto channel = dock.Open();
  Check(channel != nullptr, "the dock does not open");

  std::vector<std::pair<uint64_t, uint64_t>> allowed;  // ranges a condition may have opened
  size_t at = 0;
  for (int requests = 0; at + 3 <= size && requests < 64; ++requests) {
    const uint8_t pick = data[at], in_size = data[at + 1] % 64, out_size = data[at + 2] % 80;
    at += 3;
    const std::vector<uint8_t> in(data + at, data + std::min(size, at + in_size));
    at += in.size();
    const std::vector<uint8_t> in_before = in;
    std::vector<uint8_t> out(out_size + kGuard, kGuardByte);
    const std::span<uint8_t> window(out.data(), out_size);
    uint32_t returned = 0xFFFFFFFFu;
    const size_t choice = pick % kChoices;
    if (choice <= kRawCode) {
      uint32_t code = 0;
      if (choice < kRawCode) code = kCodes[choice];
      else if (in.size() >= 4) code = zolaria::LoadLe32(in, 0);
      if (code == dock::IOCTL_DOCK_SET_WRITE_CONDITION || code == dock::IOCTL_DOCK_SET_ERASE_CONDITION ||
          code == dock::IOCTL_DOCK_CONTROL_REQUEST || choice == kRawCode) {
        // What a condition (or a raw vendor request) could open: recorded before it is sent.
        if (auto cond = dock::TransferCondition::Decode(in)) {
          allowed.push_back({cond->start, uint64_t{cond->start} + cond->length});
          allowed.push_back({cond->start, cond->end});
        }
        if (code == dock::IOCTL_DOCK_CONTROL_REQUEST) allowed.push_back({0, kCardSize});
      }
      const bool ok = channel->DeviceIoControl(code, in, window, &returned);
      Check(!ok || returned <= out_size, "more bytes returned than the output holds");
      Check(ok || returned == 0, "a failed request returned bytes");
    } else if (choice == kRead) {
      // Only while the dock has bytes to send, so no receive transfer waits on a silent dock.
      if (dock.model->Status().card_state != dock::emulator::kCardSending) continue;
      const bool ok = channel->Read(window, &returned);
      Check(returned <= out_size, "more bytes read than the buffer holds");
      Check(ok || returned == 0, "a failed read returned bytes");
    } else if (choice == kWrite) {
      if (dock.model->Status().card_state != dock::emulator::kCardReceiving) continue;
      const bool ok = channel->Write(in, &returned);
      Check(returned <= in.size(), "more bytes written than given");
      Check(ok || returned == 0, "a failed write returned bytes");
    } else {
      channel->Close();
      channel = dock.Open();
      Check(channel != nullptr, "the dock does not open again");
      continue;
    }
    Check(in == in_before, "the input buffer changed");
    for (size_t k = out_size; k < out.size(); ++k) Check(out[k] == kGuardByte, "written past the output buffer");
  }

  channel->Close();
  const auto numbers = dock.zoldock->DeviceNumbers();
  Check(numbers.size() == 1, "the dock left during the requests");
  const auto device = dock.zoldock->Device(numbers.front())->snapshot();
  Check(!device.channel_open && !device.transmit_pending && !device.receive_pending,
        "a transfer still pending after the close");

  std::vector<uint8_t> bytes(kCardSize);
  Check(dock.card->Read(0, bytes), "the card cannot be read");
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) continue;
    bool inside = false;
    for (const auto& [from, to] : allowed) inside = inside || (i >= from && i < to);
    Check(inside, "a card byte changed outside every accepted condition");
  }
  return 0;
}
