// Prints the emulated dock's bulk throughput at each modelled speed:
//   emulator_throughput [MEGABYTES]   (default 2)
// Writes that many megabytes in 2048-byte pieces and reads them back in 4096-byte pieces, as
// the card library moves song data and directory areas, then writes them in 512-byte pieces as
// the kernel driver sends them, one at a time. At full speed each figure is set beside the rate
// the frame model charges for pieces of that size made one at a time. Last, it erases a 1 GiB
// card while the status is asked for, and prints how long the longest answer waited.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

// Erases a 1 GiB card holding a megabyte every 32 MiB while another thread asks for the
// status back to back, as the card library polls it; prints how long the longest answer took.
int EraseWhileAsking(const std::string& path) {
  constexpr uint64_t kSize = 1u << 30;
  auto made = CardImage::Create(path, kSize);
  if (!made.image) {
    std::fprintf(stderr, "%s\n", made.error.c_str());
    return 1;
  }
  const std::vector<uint8_t> data(1u << 20, 0xC3);
  for (uint64_t at = 0; at < kSize; at += 32u << 20) {
    if (!made.image->Write(at, data)) {
      std::fprintf(stderr, "cannot write the card image\n");
      return 1;
    }
  }
  made.image->Sync();
  DockSettings settings;
  settings.speed = BusSpeed::Instant;
  settings.connect_delay_ms = 0;
  auto model = std::make_shared<DockModel>(made.image, settings);
  std::array<uint8_t, 1> answer{};
  model->Control(VendorSetup(DOCK_REQ_CONNECT), answer);
  std::atomic<bool> erasing{true};
  std::chrono::steady_clock::duration longest{};
  uint64_t answered = 0;
  std::thread asker([&] {
    std::array<uint8_t, 4> st{};
    while (erasing) {
      const auto t0 = std::chrono::steady_clock::now();
      model->Control(VendorSetup(DOCK_REQ_GET_STATUS), st);
      longest = std::max(longest, std::chrono::steady_clock::now() - t0);
      ++answered;
    }
  });
  auto condition = TransferCondition::ForRange(0, static_cast<uint32_t>(kSize)).Encode();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = model->Control(VendorSetup(DOCK_REQ_ERASE_CONDITION), condition).ok() && !model->Status().failed();
  const double took = Seconds(std::chrono::steady_clock::now() - t0);
  erasing = false;
  asker.join();
  made.image->Sync();
  struct stat st{};
  ::stat(path.c_str(), &st);
  std::printf("erase 1 GiB with 32 MiB stored: %.3f s%s; %llu status answers meanwhile, the longest took %.3f ms; "
              "the image stores %.1f MiB after\n",
              took, ok ? "" : " (FAILED)", static_cast<unsigned long long>(answered), Seconds(longest) * 1e3,
              static_cast<double>(st.st_blocks) * 512 / (1 << 20));
  model.reset();
  made.image.reset();
  std::filesystem::remove(path);
  std::filesystem::remove(CardImage::SidecarPath(path));
  return ok ? 0 : 1;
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
  if (status == 0) status = EraseWhileAsking(path);
  return status;
}
