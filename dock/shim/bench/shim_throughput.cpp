// Throughput of zolpipe over the in-process emulated dock: writes and reads back a few MiB as the
// card library moves them (2048-byte writes, 8192-byte reads), at the modelled full-speed bus
// (set beside the rate its frames allow for transfers of those sizes made one at a time) and at
// instant speed, beside the same transfers made on the emulated device directly.
//   shim_throughput [--mib N | --kib N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/zolpipe.hpp"
#include "platform/last_error.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace dock;

constexpr size_t kWritePiece = 2048;
constexpr size_t kReadPiece = 8192;
constexpr uint32_t kStart = 0x4200;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Phases {
  double write_s = 0;
  double read_s = 0;
  bool ok = false;
};

// The channel's side: condition, pieces, status until the card is done.
class ShimRun {
 public:
  explicit ShimRun(DockChannel& channel) : ch_(channel) {}

  bool Connect() {
    std::array<uint8_t, 1> in{}, answer{};
    if (!ch_.DeviceIoControl(IOCTL_DOCK_CONNECT, in, answer, nullptr) || answer[0] == 0) return false;
    return WaitStatus([](const WatchStatus& s) { return s.connected() && s.ready(); });
  }
  bool Condition(uint32_t code, size_t length) {
    const auto range = TransferCondition::ForRange(kStart, static_cast<uint32_t>(length)).Encode();
    std::array<uint8_t, 16> out{};
    return ch_.DeviceIoControl(code, range, out, nullptr);
  }
  bool WaitReady() {
    return WaitStatus([](const WatchStatus& s) { return s.ready(); });
  }
  Phases Move(const std::vector<uint8_t>& data, std::vector<uint8_t>& back) {
    Phases p;
    if (!Condition(IOCTL_DOCK_SET_WRITE_CONDITION, data.size())) return p;
    auto t0 = Clock::now();
    for (size_t at = 0; at < data.size();) {
      uint32_t moved = 0;
      const size_t n = std::min(kWritePiece, data.size() - at);
      if (!ch_.Write(std::span(data).subspan(at, n), &moved)) return p;
      at += moved;
    }
    p.write_s = Seconds(Clock::now() - t0);
    if (!WaitReady() || !Condition(IOCTL_DOCK_SET_READ_CONDITION, data.size())) return p;
    t0 = Clock::now();
    for (size_t at = 0; at < back.size();) {
      uint32_t moved = 0;
      const size_t n = std::min(kReadPiece, back.size() - at);
      if (!ch_.Read(std::span(back).subspan(at, n), &moved)) return p;
      at += moved;
    }
    p.read_s = Seconds(Clock::now() - t0);
    p.ok = WaitReady() && back == data;
    return p;
  }

 private:
  template <typename Pred>
  bool WaitStatus(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
      std::array<uint8_t, 4> in{}, out{};
      uint32_t n = 0;
      if (ch_.DeviceIoControl(IOCTL_DOCK_GET_WATCH_STATUS, in, out, &n) && n == 4) {
        const auto s = WatchStatus::Decode(out);
        if (s->failed()) return false;
        if (pred(*s)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  DockChannel& ch_;
};

// The same bulk pieces on the emulated device itself, without the shim.
Phases MoveRaw(usb::UsbDevice& device, const std::vector<uint8_t>& data, std::vector<uint8_t>& back) {
  Phases p;
  auto vendor = [&](uint8_t request, std::span<uint8_t> bytes) {
    SetupPacket setup = VendorSetup(request);
    setup.length = static_cast<uint16_t>(bytes.size());
    return device.Control(setup, bytes, 5000).ok();
  };
  auto ready = [&] {
    for (int i = 0; i < 2000; ++i) {
      std::array<uint8_t, 4> s{};
      if (vendor(DOCK_REQ_GET_STATUS, s) && s[1] == CARD_STATE_READY) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  auto range = TransferCondition::ForRange(kStart, static_cast<uint32_t>(data.size())).Encode();
  if (!vendor(DOCK_REQ_WRITE_CONDITION, range)) return p;
  auto t0 = Clock::now();
  for (size_t at = 0; at < data.size(); at += kWritePiece)
    if (!device.BulkWrite(EP_BULK_OUT, std::span(data).subspan(at, std::min(kWritePiece, data.size() - at))).ok())
      return p;
  p.write_s = Seconds(Clock::now() - t0);
  if (!ready()) return p;
  range = TransferCondition::ForRange(kStart, static_cast<uint32_t>(data.size())).Encode();
  if (!vendor(DOCK_REQ_READ_CONDITION, range)) return p;
  t0 = Clock::now();
  for (size_t at = 0; at < back.size(); at += kReadPiece)
    if (!device.BulkRead(EP_BULK_IN, std::span(back).subspan(at, std::min(kReadPiece, back.size() - at))).ok())
      return p;
  p.read_s = Seconds(Clock::now() - t0);
  p.ok = ready() && back == data;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  size_t bytes = 4u << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const double value = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--mib") == 0) bytes = static_cast<size_t>(value * (1 << 20));
    else if (std::strcmp(argv[i], "--kib") == 0) bytes = static_cast<size_t>(value * 1024);
  }
  bytes = std::max<size_t>(bytes / kWritePiece * kWritePiece, kWritePiece);

  std::string pattern = (std::filesystem::temp_directory_path() / "zolpipe-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  const uint64_t card_size = std::max<uint64_t>(8u << 20, (bytes + kStart + (1u << 20)) / (1u << 20) * (2u << 20));
  auto card = emulator::CardImage::Create((folder / "card.img").string(), card_size);
  if (!card.image) {
    std::fprintf(stderr, "cannot make the card image: %s\n", card.error.c_str());
    return 1;
  }
  std::vector<uint8_t> data(bytes), back(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  const double modelled_write = emulator::FullSpeedRate(kWritePiece) / 1e6;
  const double modelled_read = emulator::FullSpeedRate(kReadPiece) / 1e6;
  std::printf("zolpipe throughput over the emulated dock, %.2f MiB each way (writes of %zu, reads of %zu bytes)\n",
              mib, kWritePiece, kReadPiece);

  int failures = 0;
  for (auto speed : {emulator::BusSpeed::FullSpeed, emulator::BusSpeed::Instant}) {
    emulator::DockSettings settings;
    settings.speed = speed;
    settings.connect_delay_ms = 0;
    auto model = std::make_shared<emulator::DockModel>(card.image, settings);
    auto bus = std::make_shared<emulator::EmulatedUsbBus>(model);
    shim::ZolpipeOptions options;
    options.read_only = false;
    options.log_folder = folder;
    options.identity = model->settings().identity;
    shim::Zolpipe pipe(bus, options);
    const auto paths = pipe.DevicePaths();
    auto channel = paths.empty() ? nullptr : pipe.Open(paths[0] + kUnitSuffix);
    if (!channel) {
      std::fprintf(stderr, "the emulated dock cannot be opened (error %u)\n", platform::GetLastError());
      return 1;
    }
    ShimRun run(*channel);
    if (!run.Connect()) {
      std::fprintf(stderr, "the emulated dock does not connect (error %u)\n", platform::GetLastError());
      return 1;
    }
    std::fill(back.begin(), back.end(), 0);
    const Phases shim = run.Move(data, back);
    channel->Close();

    auto raw_device = bus->Open(bus->Info());
    std::fill(back.begin(), back.end(), 0);
    const Phases raw = raw_device ? MoveRaw(*raw_device, data, back) : Phases{};
    if (!shim.ok || !raw.ok) {
      std::fprintf(stderr, "a transfer failed or the data came back different (shim %d, device %d)\n", shim.ok,
                   raw.ok);
      ++failures;
      continue;
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    if (speed == emulator::BusSpeed::FullSpeed) {
      std::printf("full speed (modelled %.3f MB/s for %zu-byte writes, %.3f MB/s for %zu-byte reads):\n", modelled_write,
                  kWritePiece, modelled_read, kReadPiece);
      std::printf("  write  %.3f MB/s  = %.1f%% of the modelled rate  (device alone %.3f MB/s = %.1f%%; the shim adds %+.2f%%)\n",
                  mb / shim.write_s, 100 * mb / shim.write_s / modelled_write, mb / raw.write_s,
                  100 * mb / raw.write_s / modelled_write, 100 * (shim.write_s / raw.write_s - 1));
      std::printf("  read   %.3f MB/s  = %.1f%% of the modelled rate  (device alone %.3f MB/s = %.1f%%; the shim adds %+.2f%%)\n",
                  mb / shim.read_s, 100 * mb / shim.read_s / modelled_read, mb / raw.read_s,
                  100 * mb / raw.read_s / modelled_read, 100 * (shim.read_s / raw.read_s - 1));
    } else {
      std::printf("instant speed (host time only):\n");
      std::printf("  write  %.3f ms per MiB  (%.0f MB/s; device alone %.3f ms per MiB)\n", 1000 * shim.write_s / mib,
                  mb / shim.write_s, 1000 * raw.write_s / mib);
      std::printf("  read   %.3f ms per MiB  (%.0f MB/s; device alone %.3f ms per MiB)\n", 1000 * shim.read_s / mib,
                  mb / shim.read_s, 1000 * raw.read_s / mib);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return failures == 0 ? 0 : 1;
}
