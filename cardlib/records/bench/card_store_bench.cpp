// Times the song store's own work over an in-memory card and prints the figures:
//   card_store_bench [--rounds N]
// - add and remove: songs added by first fit into a 32 MiB card and removed at random, up to 64;
// - directory write: 64 songs on the card, the three directory areas and the 55 KB record file;
// - read song list: the identity check and the load from a 64-song record file on disk.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "cardlib/records/card_identity.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/store/memory_card.hpp"
#include "platform/message_box.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

using namespace cardlib;
using Clock = std::chrono::steady_clock;

namespace {

class CountingMessageBox final : public platform::MessageBoxPort {
 public:
  platform::MessageAnswer Show(const platform::MessageBoxRequest&) override {
    ++shown;
    return platform::MessageAnswer::Yes;
  }
  size_t shown = 0;
};

SongRecord Song(uint32_t length, uint32_t k) {
  SongRecord r{};
  std::memcpy(r.tag_block, "TAG", 3);
  std::snprintf(reinterpret_cast<char*>(r.tag_block + kTagTitle), kTagTextSize, "song %u", k);
  std::snprintf(r.source_path, sizeof r.source_path, "/music/%u.mp3", k);
  r.file_size = length;
  return r;
}

double Seconds(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  auto boxes = std::make_shared<CountingMessageBox>();
  platform::SetMessageBoxPort(boxes);
  constexpr uint32_t kCard = 32 * 1024 * 1024;

  // Add and remove.
  {
    auto b = std::make_unique<SongBuffer>();
    b->measured_capacity = kCard;
    ResetSongBuffer(*b);
    b->blocks = MakeBlockList(kCard);
    std::mt19937 random(3);
    uint64_t adds = 0, removes = 0;
    const auto began = Clock::now();
    for (int i = 0; i < rounds * 100; ++i) {
      if (SongCount(*b) < 64 && random() % 2 == 0) {
        adds += AddSong(*b, Song(static_cast<uint32_t>(100'000 + random() % 900'000), static_cast<uint32_t>(i))) ? 1 : 0;
      } else if (SongCount(*b) > 0) {
        removes += RemoveSong(*b, static_cast<uint32_t>(random() % SongCount(*b))) ? 1 : 0;
      }
    }
    const double s = Seconds(began);
    std::printf("add and remove: %llu adds, %llu removes, %llu refused with a warning, %.0f operations/s, %zu blocks at the end\n",
                static_cast<unsigned long long>(adds), static_cast<unsigned long long>(removes),
                static_cast<unsigned long long>(boxes->shown), static_cast<double>(adds + removes) / s,
                b->blocks->blocks.size());
  }

  // Directory write of 64 songs.
  MemoryCard card(kCard);
  MemoryFiles files;
  PseudoRandom random(5);
  CardSession memory_session(card, files, random);
  memory_session.record_file = "/kavrodat0.id";
  auto b = std::make_unique<SongBuffer>();
  b->measured_capacity = kCard;
  ResetSongBuffer(*b);
  b->blocks = MakeBlockList(kCard);
  for (uint32_t k = 0; k < 64; ++k) {
    AddSong(*b, Song(400'000, k));
    b->on_card[k] = 1;
  }
  {
    const auto began = Clock::now();
    int written = 0;
    for (int i = 0; i < rounds; ++i) written += WriteDirectory(memory_session, *b) ? 1 : 0;
    const double s = Seconds(began);
    std::printf("directory write: %d of %d written, %.1f us each, record file %zu bytes\n", written, rounds,
                1e6 * s / rounds, files.Bytes("/kavrodat0.id").size());
  }

  // Read song list from a record file on disk.
  {
    zolaria::testing::TempFolder home;
    zolaria::testing::SetEnv("ZOLARIA_HOME", home.path());
    DiskFiles disk;
    CardSession disk_session(card, disk, random);
    disk_session.record_file = RecordFilePath();
    std::string error;
    const auto& bytes = files.Bytes("/kavrodat0.id");
    if (!disk.Replace(disk_session.record_file, bytes, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    auto loaded = std::make_unique<SongBuffer>();
    const auto began = Clock::now();
    int ok = 0;
    for (int i = 0; i < rounds; ++i) ok += ReadSongList(disk_session, *loaded) ? 1 : 0;
    const double s = Seconds(began);
    std::printf("read song list: %d of %d loaded with %u songs, %.1f us each\n", ok, rounds, SongCount(*loaded),
                1e6 * s / rounds);
    const auto save_began = Clock::now();
    const int saves = std::max(1, rounds / 20);
    for (int i = 0; i < saves; ++i) disk.Replace(disk_session.record_file, bytes, error);
    std::printf("record file save on disk (beside, fsync, rename): %.2f ms each\n", 1e3 * Seconds(save_began) / saves);
    zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  }
  platform::SetMessageBoxPort(nullptr);
  return 0;
}
