// Filling a card through the update: pending songs that take the whole song data area, written by
// UpdateSongList (download dialog, download thread, directory write) through zolpipe on the
// in-process emulated dock. At full speed it splits the update's time into the modelled wire
// time of the song bytes, the fixed waits (status polls after each song and each directory area,
// the card programming they wait out) and everything else, the host's own overhead; at instant
// speed it prints the host's time per MiB.
// With --verify the update reads back each song and directory area as it writes them.
//   update_bench [--mib N] [--only full|instant] [--verify]   (card size, default 32)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/records/card_identity.hpp"
#include "cardlib/records/file_port.hpp"
#include "cardlib/update/device_card_port.hpp"
#include "cardlib/update/update.hpp"
#include "dock/emulator/dock_model.hpp"
#include "platform/clock.hpp"
#include "platform/message_box.hpp"
#include "platform/program_help.hpp"

namespace {

using Steady = std::chrono::steady_clock;

// The real clock, counting every sleep by its length.
class CountingClock final : public platform::Clock {
 public:
  uint64_t Now() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count());
  }
  void Sleep(uint32_t ms) override {
    const auto started = Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const double took = std::chrono::duration<double>(Steady::now() - started).count();
    std::lock_guard guard(lock_);
    auto& [count, seconds] = sleeps_[ms];
    ++count;
    seconds += took;
  }
  bool scripted() const override { return false; }
  std::map<uint32_t, std::pair<uint32_t, double>> sleeps() {
    std::lock_guard guard(lock_);
    return sleeps_;
  }

 private:
  std::mutex lock_;
  std::map<uint32_t, std::pair<uint32_t, double>> sleeps_;
};

bool read_back = false;  // --verify

struct Fill {
  bool ok = false;
  double seconds = 0;
  uint64_t song_bytes = 0;
  uint64_t wire_frames = 0;  // the songs' chunks on the modelled bus, each transfer whole 1 ms frames
  uint32_t songs = 0;
  std::map<uint32_t, std::pair<uint32_t, double>> sleeps;
};

Fill FillCard(dock::emulator::BusSpeed speed, uint32_t card_size) {
  Fill fill;
  cardlib::testing::RigOptions options;
  options.speed = speed;
  options.record_wire = false;
  options.card_size = card_size;
  cardlib::testing::DockRig rig(options);
  if (!rig.ok() || !cardlib::testing::OpenConnected(rig)) {
    std::fprintf(stderr, "update_bench: the emulated dock did not come up: %s\n", rig.error().c_str());
    return fill;
  }
  auto boxes = std::make_shared<platform::ScriptedMessageBox>();
  platform::SetMessageBoxPort(boxes);
  cardlib::DeviceCardPort port(rig.state());
  cardlib::MemoryFiles files;
  cardlib::PseudoRandom random(1);
  cardlib::CardSession session(port, files, random);
  session.record_file = rig.folder().path() / "kavrodat0.id";
  boxes->Answer(platform::MessageAnswer::Yes);
  auto songs = std::make_unique<cardlib::SongBuffer>();
  if (!cardlib::ReadSongList(session, *songs)) {
    std::fprintf(stderr, "update_bench: the card could not be initialised\n");
    return fill;
  }
  // Songs of 1 MiB, the last one taking what is left: the song data area ends up full.
  uint32_t left = card_size - cardlib::kSongDataAddress;
  for (int k = 0; left > 0; ++k) {
    const uint32_t bytes = left > (1u << 20) ? (1u << 20) : left;
    const auto song = cardlib::testing::MakeSong(rig.folder(), "song" + std::to_string(k) + ".mp3", bytes);
    if (!cardlib::AddSong(*songs, song.record)) break;
    left -= cardlib::SongBlockLength(song.record);
    const uint32_t block = cardlib::SongBlockLength(song.record);
    fill.song_bytes += block;
    fill.wire_frames += (block / cardlib::kSongChunkSize) * dock::emulator::BulkFrames(cardlib::kSongChunkSize) +
                        (block % cardlib::kSongChunkSize != 0 ? dock::emulator::BulkFrames(block % cardlib::kSongChunkSize) : 0);
    ++fill.songs;
  }
  auto clock = std::make_shared<CountingClock>();
  platform::ScopedClock use(clock);
  std::atomic<uint32_t> done{0};
  const auto started = Steady::now();
  cardlib::UpdateReadBack found;
  fill.ok = cardlib::UpdateSongList(session, rig.state(), *songs, true, done, read_back ? &found : nullptr);
  if (!found.songs_differ.empty() || found.areas_differ != 0) {
    std::fprintf(stderr, "update_bench: the card read back other than written\n");
    fill.ok = false;
  }
  fill.seconds = std::chrono::duration<double>(Steady::now() - started).count();
  fill.sleeps = clock->sleeps();
  if (fill.ok && cardlib::ReportSpace(*songs).free_kb != 0) {
    std::fprintf(stderr, "update_bench: the card is not full afterwards\n");
    fill.ok = false;
  }
  platform::SetMessageBoxPort(nullptr);
  return fill;
}

}  // namespace

int main(int argc, char** argv) {
  const platform::ProgramHelp help{
      "update_bench", ZOLARIA_VERSION,
      "update_bench: fills a card through the update over zolpipe on the in-process emulated dock and splits the "
      "update's time into wire time, fixed waits and the host's own overhead.",
      "update_bench [--mib N] [--only full|instant] [--verify]",
      {{"--mib N", "the card's size in MiB (default 32)"},
       {"--only full|instant", "run at one bus speed only (default both)"},
       {"--verify", "the update reads back each song and directory area as it writes them"}},
      "Prints its figures; it checks none."};
  if (const auto end = platform::AnswerHelpOrVersion({argv + 1, argv + argc}, help, std::cout)) return *end;
  uint32_t mib = 32;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const bool valued = std::strcmp(argv[i], "--mib") == 0 || std::strcmp(argv[i], "--only") == 0;
    if (std::strcmp(argv[i], "--verify") == 0) {
      read_back = true;
    } else if (!valued || i + 1 == argc) {
      std::cerr << "update_bench: unknown or incomplete argument '" << argv[i] << "'\nusage: " << help.usage << "\n";
      return 2;
    } else if (std::strcmp(argv[i], "--mib") == 0) {
      mib = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      only = argv[++i];
    }
  }
  const uint32_t card = mib << 20;
  if (only != "instant") {
  const Fill full = FillCard(dock::emulator::BusSpeed::FullSpeed, card);
  if (!full.ok) return 1;
  const double wire = static_cast<double>(full.wire_frames) * static_cast<double>(dock::emulator::kFrameNs) / 1e9;
  double waits = 0;
  for (const auto& [ms, counted] : full.sleeps) waits += counted.second;
  const double rest = full.seconds - wire - waits;
  std::printf("full speed: %u songs, %.2f MiB of song blocks on a %u MiB card, update took %.3f s\n", full.songs,
              static_cast<double>(full.song_bytes) / (1u << 20), mib, full.seconds);
  std::printf("  modelled wire time of the song bytes  %8.3f s  %5.1f %%\n", wire, 100 * wire / full.seconds);
  for (const auto& [ms, counted] : full.sleeps)
    std::printf("  waits of %4u ms (%4u of them)         %8.3f s  %5.1f %%\n", ms, counted.first, counted.second,
                100 * counted.second / full.seconds);
  std::printf("  all else (host overhead, directory)   %8.3f s  %5.1f %%\n", rest, 100 * rest / full.seconds);
  }
  if (only == "full") return 0;

  const Fill instant = FillCard(dock::emulator::BusSpeed::Instant, card);
  if (!instant.ok) return 1;
  double instant_waits = 0;
  for (const auto& [ms, counted] : instant.sleeps) instant_waits += counted.second;
  const double host = instant.seconds - instant_waits;
  const double filled = static_cast<double>(instant.song_bytes) / (1u << 20);
  std::printf("instant:    %u songs, %.2f MiB in %.3f s (waits %.3f s), host time %.2f ms per MiB\n", instant.songs,
              filled, instant.seconds, instant_waits, host * 1000 / filled);
  return 0;
}
