// The two transports side by side over the in-process emulated dock: zolpipe (one blocking
// transfer per call) and zoldock (queues, a chain of 512-byte chunks with one in flight, receive
// transfers of at most 4096 bytes). Each writes and reads back the same bytes as the card library
// moves them (2048-byte writes, 8192-byte reads, each call repeated for the rest of its piece),
// at the modelled full-speed bus rate and at instant speed. A call that moved nothing is
// followed by a pause: 20 ms as the card library makes it, or none at all (the thread only
// yields) to show the driver model's own bound and its host time.
//   transport_throughput [--mib N | --kib N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dock/driver/transfers.hpp"
#include "dock/driver/zoldock.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/zolpipe.hpp"
#include "platform/last_error.hpp"
#include "platform/program_help.hpp"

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
  uint64_t idle_calls = 0;  // calls that moved nothing
  bool ok = false;
};

class Run {
 public:
  Run(DockChannel& channel, uint32_t pause_ms) : ch_(channel), pause_ms_(pause_ms) {}

  bool Connect() {
    std::array<uint8_t, 1> in{}, answer{};
    if (!ch_.DeviceIoControl(IOCTL_DOCK_CONNECT, in, answer, nullptr) || answer[0] == 0) return false;
    return WaitStatus([](const WatchStatus& s) { return s.connected() && s.ready(); });
  }
  Phases Move(const std::vector<uint8_t>& data, std::vector<uint8_t>& back) {
    Phases p;
    if (!Condition(IOCTL_DOCK_SET_WRITE_CONDITION, data.size())) return p;
    auto t0 = Clock::now();
    for (size_t at = 0; at < data.size(); at += kWritePiece) {
      const auto piece = std::span(data).subspan(at, std::min(kWritePiece, data.size() - at));
      for (size_t done = 0; done < piece.size();) {
        uint32_t moved = 0;
        if (!ch_.Write(piece.subspan(done), &moved)) return p;
        done += moved;
        if (moved == 0) Idle(p);
      }
    }
    // The last bytes are on the card once the dock says it is done.
    if (!WaitReady()) return p;
    p.write_s = Seconds(Clock::now() - t0);
    if (!Condition(IOCTL_DOCK_SET_READ_CONDITION, data.size())) return p;
    t0 = Clock::now();
    for (size_t at = 0; at < back.size(); at += kReadPiece) {
      const auto piece = std::span(back).subspan(at, std::min(kReadPiece, back.size() - at));
      for (size_t done = 0; done < piece.size();) {
        uint32_t moved = 0;
        if (!ch_.Read(piece.subspan(done), &moved)) return p;
        done += moved;
        if (moved == 0) Idle(p);
      }
    }
    p.read_s = Seconds(Clock::now() - t0);
    p.ok = WaitReady() && back == data;
    return p;
  }

 private:
  void Idle(Phases& p) {
    ++p.idle_calls;
    if (pause_ms_ == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
  }
  bool Condition(uint32_t code, size_t length) {
    const auto range = TransferCondition::ForRange(kStart, static_cast<uint32_t>(length)).Encode();
    std::array<uint8_t, 16> out{};
    return ch_.DeviceIoControl(code, range, out, nullptr);
  }
  bool WaitReady() {
    return WaitStatus([](const WatchStatus& s) { return s.ready(); });
  }
  template <typename Pred>
  bool WaitStatus(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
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
  uint32_t pause_ms_;
};

struct Transport {
  const char* name;
  uint32_t pause_ms;
  std::function<Phases(std::shared_ptr<emulator::EmulatedUsbBus>, const std::vector<uint8_t>&, std::vector<uint8_t>&)> move;
};

Phases MoveOver(DockDiscovery& transport, uint32_t pause_ms, const std::vector<uint8_t>& data, std::vector<uint8_t>& back) {
  const auto paths = transport.DevicePaths();
  auto channel = paths.empty() ? nullptr : transport.Open(paths[0] + kUnitSuffix);
  if (!channel) {
    std::fprintf(stderr, "the emulated dock cannot be opened (error %u)\n", platform::GetLastError());
    return {};
  }
  Run run(*channel, pause_ms);
  if (!run.Connect()) {
    std::fprintf(stderr, "the emulated dock does not connect (error %u)\n", platform::GetLastError());
    return {};
  }
  const Phases p = run.Move(data, back);
  channel->Close();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const platform::ProgramHelp help{
      "transport_throughput", ZOLARIA_VERSION,
      "transport_throughput: zolpipe and zoldock side by side over the in-process emulated dock, writing and "
      "reading back the same bytes as the card library moves them, at full speed and at instant speed.",
      "transport_throughput [--mib N | --kib N]",
      {{"--mib N", "move N MiB each way (default 4)"}, {"--kib N", "move N KiB each way"}},
      "Prints MB/s and host time per MiB for each transport; it checks no figure."};
  if (const auto end = platform::AnswerHelpOrVersion({argv + 1, argv + argc}, help, std::cout)) return *end;
  size_t bytes = 4u << 20;
  for (int i = 1; i < argc; i += 2) {
    const bool known = std::strcmp(argv[i], "--mib") == 0 || std::strcmp(argv[i], "--kib") == 0;
    if (!known || i + 1 == argc) {
      std::cerr << "transport_throughput: unknown or incomplete argument '" << argv[i] << "'\nusage: " << help.usage
                << "\n";
      return 2;
    }
    const double value = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--mib") == 0) bytes = static_cast<size_t>(value * (1 << 20));
    else bytes = static_cast<size_t>(value * 1024);
  }
  bytes = std::max<size_t>(bytes / kReadPiece * kReadPiece, kReadPiece);

  std::string pattern = (std::filesystem::temp_directory_path() / "transport-bench-XXXXXX").string();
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
  const double mb = static_cast<double>(bytes) / 1e6;
  const double modelled = static_cast<double>(emulator::kFullSpeedPeakBytesPerSecond) / 1e6;
  std::printf("transports over the emulated dock, %.2f MiB each way (writes of %zu, reads of %zu bytes)\n", mib,
              kWritePiece, kReadPiece);
  std::printf("emulated bus model: frames of %.0f ms, %llu bulk packets of %llu bytes each: peak %.3f MB/s\n",
              static_cast<double>(emulator::kFrameNs) / 1e6, static_cast<unsigned long long>(emulator::kPacketsPerFrame),
              static_cast<unsigned long long>(emulator::kBulkPacketBytes), modelled);
  std::printf("one transfer at a time: %zu bytes %.3f MB/s (%.1f%% of peak), %zu bytes %.3f MB/s, %zu bytes %.3f MB/s\n",
              driver::kTransmitChunk, emulator::FullSpeedRate(driver::kTransmitChunk) / 1e6,
              100 * emulator::FullSpeedRate(driver::kTransmitChunk) / 1e6 / modelled, kWritePiece,
              emulator::FullSpeedRate(kWritePiece) / 1e6, driver::kReceiveTransferMax,
              emulator::FullSpeedRate(driver::kReceiveTransferMax) / 1e6);
  std::printf("zoldock: transmit queue %zu, receive queue %zu, chunks of %zu with one in flight, receive transfers of "
              "at most %zu\n",
              driver::kTransmitQueueSize, driver::kReceiveQueueSize, driver::kTransmitChunk,
              driver::kReceiveTransferMax);

  // With a pause after each call that moved nothing, the driver model moves at most one queue's
  // worth per pause on the way out, and one receive transfer per pause on the way in (a read that
  // took a transfer's bytes finds the next transfer under way, moves nothing and pauses).
  const double pause_s = 0.020;
  std::printf("zoldock bound by the card library's 20 ms pause: write <= %zu bytes per pause = %.3f MB/s, "
              "read <= %zu bytes per pause = %.3f MB/s\n",
              driver::kTransmitQueueSize, static_cast<double>(driver::kTransmitQueueSize) / pause_s / 1e6,
              driver::kReceiveTransferMax, static_cast<double>(driver::kReceiveTransferMax) / pause_s / 1e6);

  const std::vector<Transport> transports = {
      {"zolpipe", 20,
       [&](auto bus, const auto& d, auto& b) {
         shim::ZolpipeOptions options;
         options.read_only = false;
         options.log_folder = folder;
         options.identity = bus->model()->settings().identity;
         shim::Zolpipe pipe(bus, options);
         return MoveOver(pipe, 20, d, b);
       }},
      {"zoldock, 20 ms pause", 20,
       [&](auto bus, const auto& d, auto& b) {
         driver::ZolDockOptions options;
         options.identity = bus->model()->settings().identity;
         driver::ZolDock dock(bus, options);
         return MoveOver(dock, 20, d, b);
       }},
      {"zoldock, no pause", 0,
       [&](auto bus, const auto& d, auto& b) {
         driver::ZolDockOptions options;
         options.identity = bus->model()->settings().identity;
         driver::ZolDock dock(bus, options);
         return MoveOver(dock, 0, d, b);
       }},
  };

  int failures = 0;
  for (auto speed : {emulator::BusSpeed::FullSpeed, emulator::BusSpeed::Instant}) {
    if (speed == emulator::BusSpeed::FullSpeed)
      std::printf("full speed: MB/s and ratio to the modelled peak (write includes the card's finish)\n");
    else
      std::printf("instant speed: host time per MiB\n");
    for (const auto& t : transports) {
      emulator::DockSettings settings;
      settings.speed = speed;
      settings.connect_delay_ms = 0;
      auto model = std::make_shared<emulator::DockModel>(card.image, settings);
      auto bus = std::make_shared<emulator::EmulatedUsbBus>(model);
      std::fill(back.begin(), back.end(), 0);
      const Phases p = t.move(bus, data, back);
      if (!p.ok) {
        std::fprintf(stderr, "%s: a transfer failed or the data came back different\n", t.name);
        ++failures;
        continue;
      }
      if (speed == emulator::BusSpeed::FullSpeed)
        std::printf("  %-22s write %.3f MB/s (%5.1f%%)  read %.3f MB/s (%5.1f%%)  calls that moved nothing: %llu\n",
                    t.name, mb / p.write_s, 100 * mb / p.write_s / modelled, mb / p.read_s,
                    100 * mb / p.read_s / modelled, static_cast<unsigned long long>(p.idle_calls));
      else
        std::printf("  %-22s write %.3f ms per MiB  read %.3f ms per MiB  calls that moved nothing: %llu\n", t.name,
                    1000 * p.write_s / mib, 1000 * p.read_s / mib, static_cast<unsigned long long>(p.idle_calls));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return failures == 0 ? 0 : 1;
}
