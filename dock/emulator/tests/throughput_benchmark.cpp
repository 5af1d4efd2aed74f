// Prints the emulated dock's bulk throughput at each modelled speed:
//   emulator_throughput [MEGABYTES]   (default 2)
// Writes that many megabytes in 2048-byte pieces and reads them back in 4096-byte pieces, as
// the card library moves song data and directory areas, then writes them in 512-byte pieces as
// the kernel driver sends them, one at a time. At full speed each figure is set beside the rate
// the frame model charges for pieces of that size made one at a time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dock/emulator/emulated_usb.hpp"
#include "dock/interface/dock_protocol.hpp"

using namespace dock;
using namespace dock::emulator;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool Run(usb::UsbDevice& device, uint8_t request, uint32_t bytes, size_t piece, double& seconds) {
  auto condition = TransferCondition::ForRange(0, bytes).Encode();
  if (!device.Control(VendorSetup(request), condition, 1000).ok()) return false;
  std::vector<uint8_t> buffer(piece, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t at = 0; at < bytes; at += static_cast<uint32_t>(piece)) {
    const auto result = request == DOCK_REQ_WRITE_CONDITION ? device.BulkWrite(EP_BULK_OUT, buffer)
                                                            : device.BulkRead(EP_BULK_IN, buffer);
    if (!result.ok() || result.transferred != piece) return false;
  }
  seconds = Seconds(std::chrono::steady_clock::now() - start);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t megabytes = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 2;
  if (megabytes == 0 || megabytes > 1024) {
    std::fprintf(stderr, "usage: emulator_throughput [MEGABYTES 1-1024]\n");
    return 2;
  }
  const uint32_t bytes = megabytes << 20;
  const std::string path = (std::filesystem::temp_directory_path() / ("zol-throughput-" + std::to_string(::getpid()) + ".img")).string();
  auto made = CardImage::Create(path, bytes);
  if (!made.image) {
    std::fprintf(stderr, "%s\n", made.error.c_str());
    return 1;
  }
  int status = 0;
  for (BusSpeed speed : {BusSpeed::FullSpeed, BusSpeed::Instant}) {
    DockSettings settings;
    settings.speed = speed;
    settings.connect_delay_ms = 0;
    auto model = std::make_shared<DockModel>(made.image, settings);
    EmulatedUsbDevice device(model);
    std::array<uint8_t, 1> answer{};
    device.Control(VendorSetup(DOCK_REQ_CONNECT), answer, 1000);
    struct Phase {
      const char* what;
      uint8_t request;
      size_t piece;
    };
    const bool full = speed == BusSpeed::FullSpeed;
    for (const Phase phase : {Phase{"write", DOCK_REQ_WRITE_CONDITION, 2048}, Phase{"read ", DOCK_REQ_READ_CONDITION, 4096},
                              Phase{"write", DOCK_REQ_WRITE_CONDITION, 512}}) {
      double seconds = 0;
      if (!Run(device, phase.request, bytes, phase.piece, seconds)) {
        std::fprintf(stderr, "transfer failed\n");
        status = 1;
        break;
      }
      const double rate = bytes / seconds / 1e6;
      std::printf("%-10s  %s %u MiB in %4zu-byte pieces: %8.3f s, %8.3f MB/s", full ? "full speed" : "instant",
                  phase.what, megabytes, phase.piece, seconds, rate);
      if (full) {
        const double modelled = FullSpeedRate(phase.piece) / 1e6;
        std::printf(" = %5.1f%% of the modelled %.3f MB/s", 100 * rate / modelled, modelled);
      }
      std::printf("\n");
    }
    if (status != 0) break;
  }
  made.image.reset();
  std::filesystem::remove(path);
  std::filesystem::remove(CardImage::SidecarPath(path));
  return status;
}
