// A song download as the card library makes it (WriteSongData: write condition, 2048-byte
// chunks, progress every 8 KB, status poll) through zolpipe on the in-process emulated dock.
// At full speed it prints the ratio of the modelled wire time of the song's chunks (whole 1 ms
// frames per transfer, as the emulated bus times them) to the time the download took; at instant
// speed the host's own time per MiB.
//   song_write_bench [--mib N | --kib N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "dock/emulator/dock_model.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  double seconds = 0;
  uint32_t block = 0;
};

Run Download(dock::emulator::BusSpeed speed, uint32_t bytes) {
  cardlib::testing::RigOptions options;
  options.speed = speed;
  options.record_wire = false;
  options.card_size = (bytes + 0x4200 + (1u << 20) - 1) / (1u << 20) * (1u << 20) + (1u << 20);
  cardlib::testing::DockRig rig(options);
  Run run;
  if (!rig.ok()) {
    std::fprintf(stderr, "song_write_bench: %s\n", rig.error().c_str());
    return run;
  }
  if (!cardlib::testing::OpenConnected(rig)) {
    std::fprintf(stderr, "song_write_bench: the emulated dock did not connect\n");
    return run;
  }
  const auto song = cardlib::testing::MakeSong(rig.folder(), "bench.mp3", bytes);
  cardlib::SongDownloadDialog dialog;
  const auto started = Clock::now();
  run.ok = cardlib::WriteSongData(rig.state(), 0x4200, song.record, dialog);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.block = cardlib::SongBlockLength(song.record);
  if (run.ok && rig.CardBytes(0x4200, bytes) != song.audio) {
    std::fprintf(stderr, "song_write_bench: the card does not hold the song\n");
    run.ok = false;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t bytes = 4u << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mib") == 0) bytes = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)) << 20;
    if (std::strcmp(argv[i], "--kib") == 0) bytes = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)) << 10;
  }
  const double mib = bytes / double(1u << 20);

  const Run full = Download(dock::emulator::BusSpeed::FullSpeed, bytes);
  if (!full.ok) return 1;
  // The bus time of the chunks as sent, each its own transfer of whole 1 ms frames.
  const uint64_t chunks = full.block / cardlib::kSongChunkSize;
  const uint64_t last = full.block % cardlib::kSongChunkSize;
  const uint64_t frames =
      chunks * dock::emulator::BulkFrames(cardlib::kSongChunkSize) + (last ? dock::emulator::BulkFrames(last) : 0);
  const double wire = double(frames) * double(dock::emulator::kFrameNs) / 1e9;
  const double peak = full.block / double(dock::emulator::kFullSpeedPeakBytesPerSecond);
  std::printf("full speed: %.2f MiB song in %.3f s, modelled wire time of its chunks %.3f s, ratio %.3f "
              "(at the bus's peak rate the bytes alone would take %.3f s)\n",
              mib, full.seconds, wire, wire / full.seconds, peak);

  const Run instant = Download(dock::emulator::BusSpeed::Instant, bytes);
  if (!instant.ok) return 1;
  std::printf("instant:    %.2f MiB song in %.3f s, host time %.1f ms per MiB\n", mib, instant.seconds,
              instant.seconds * 1000 / mib);
  return 0;
}
