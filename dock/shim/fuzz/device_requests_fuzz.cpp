// Fuzz target for zolpipe's device control requests: the input is a sequence of requests with
// arbitrary input and output buffers, answered over the emulated dock on a small card image. A
// request must never write past its output buffer nor claim more bytes than it has, and the card
// may change only inside the ranges of write and erase conditions the dock accepted.
//
// Each request takes: one byte choosing the request (or a bulk read, a bulk write, a close and
// reopen), one byte of input length, one of output length, then the input bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/zolpipe.hpp"
#include "testing/temp_folder.hpp"

namespace {

constexpr uint32_t kCardSize = 32768;
constexpr size_t kGuard = 16;  // bytes past each output buffer that must stay untouched
constexpr uint8_t kGuardByte = 0xC5;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "device request fuzz: %s\n", what);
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

// One dock for the whole run; each input starts from a fresh card and a fresh open.
struct Dock {
  zolaria::testing::TempFolder folder;
  std::shared_ptr<dock::emulator::CardImage> card;
  std::shared_ptr<dock::emulator::DockModel> model;
  std::unique_ptr<dock::shim::Zolpipe> pipe;
  Dock() {
    card = dock::emulator::CardImage::Create(folder / "card.img", kCardSize).image;
    Check(card != nullptr, "no card image");
    dock::emulator::DockSettings settings;
    settings.speed = dock::emulator::BusSpeed::Instant;
    settings.connect_delay_ms = 0;
    model = std::make_shared<dock::emulator::DockModel>(card, settings);
    dock::shim::ZolpipeOptions options;
    options.read_only = false;
    options.log_folder = folder.path();
    options.identity = model->settings().identity;
    options.control_timeout_ms = 200;
    pipe = std::make_unique<dock::shim::Zolpipe>(std::make_shared<dock::emulator::EmulatedUsbBus>(model), options);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dock dock;
  // Nothing of the last input may carry over: no condition pending, no erase running.
  dock.model->Unplug();
  dock.model->Replug();
  std::vector<uint8_t> blank(kCardSize, 0);
  dock.card->Write(0, blank);
  dock.model->SetFaults({});
  auto channel = dock.pipe->Open(dock::shim::kZolpipePath);
  Check(channel != nullptr, "the dock does not open");

  std::vector<std::pair<uint64_t, uint64_t>> allowed;  // ranges a condition may have opened
  size_t at = 0;
  for (int requests = 0; at + 3 <= size && requests < 64; ++requests) {
    const uint8_t pick = data[at], in_size = data[at + 1] % 64, out_size = data[at + 2] % 80;
    at += 3;
    std::vector<uint8_t> in(data + at, data + std::min(size, at + in_size));
    at += in.size();
    std::vector<uint8_t> out(out_size + kGuard, kGuardByte);
    const std::span<uint8_t> window(out.data(), out_size);
    uint32_t returned = 0xFFFFFFFFu;
    const size_t choice = pick % (kCodes.size() + 3);
    if (choice < kCodes.size()) {
      const uint32_t code = kCodes[choice];
      if (code == dock::IOCTL_DOCK_SET_WRITE_CONDITION || code == dock::IOCTL_DOCK_SET_ERASE_CONDITION ||
          code == dock::IOCTL_DOCK_CONTROL_REQUEST) {
        // What a condition (or a raw vendor request) could open: recorded before it is sent.
        if (auto cond = dock::TransferCondition::Decode(in)) {
          allowed.push_back({cond->start, uint64_t{cond->start} + cond->length});
          allowed.push_back({cond->start, cond->end});
        }
        if (code == dock::IOCTL_DOCK_CONTROL_REQUEST) allowed.push_back({0, kCardSize});
      }
      const bool ok = channel->DeviceIoControl(code, in, window, &returned);
      Check(!ok || returned <= out_size, "more bytes returned than the output holds");
    } else if (choice == kCodes.size()) {
      // Only while the dock has bytes to send, so the read never waits out its time-out.
      if (dock.model->Status().card_state != dock::emulator::kCardSending) continue;
      channel->Read(window, &returned);
      Check(returned <= out_size, "more bytes read than the buffer holds");
    } else if (choice == kCodes.size() + 1) {
      if (dock.model->Status().card_state != dock::emulator::kCardReceiving) continue;
      channel->Write(in, &returned);
      Check(returned <= in.size(), "more bytes written than given");
    } else {
      channel->Close();
      channel = dock.pipe->Open(dock::shim::kZolpipePath);
      Check(channel != nullptr, "the dock does not open again");
      continue;
    }
    for (size_t k = out_size; k < out.size(); ++k) Check(out[k] == kGuardByte, "written past the output buffer");
  }

  std::vector<uint8_t> bytes(kCardSize);
  Check(dock.card->Read(0, bytes), "the card cannot be read");
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) continue;
    bool inside = false;
    for (const auto& [from, to] : allowed) inside = inside || (i >= from && i < to);
    Check(inside, "a card byte changed outside every accepted condition");
  }
  channel->Close();
  return 0;
}
