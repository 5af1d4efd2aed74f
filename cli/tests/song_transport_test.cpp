// The card library's update over the driver model gives what it gives over zolpipe: the same
// card image and the same card record file, byte for byte apart from the directory's random
// generation ID (seeded from the clock), which both carry in the same places.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cli/tests/run_zolaria.hpp"

namespace {

using cli::testing::RunZolaria;
using cli::testing::TempFolder;

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every place that holds `id` is zeroed; how many there were.
size_t Mask(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& id) {
  size_t found = 0;
  for (auto it = std::search(bytes.begin(), bytes.end(), id.begin(), id.end()); it != bytes.end();
       it = std::search(it + 1, bytes.end(), id.begin(), id.end())) {
    std::fill(it, it + static_cast<std::ptrdiff_t>(id.size()), 0);
    ++found;
  }
  return found;
}

TEST(SongTransportTest, AnUpdateOverZoldockWritesWhatItWritesOverZolpipe) {
  TempFolder work;
  const std::string demo = std::string(ZOLARIA_SOURCE_DIR) + "/data/demo/";
  struct Side {
    std::string transport, image, home;
    std::vector<uint8_t> card, record;
  };
  Side sides[] = {{"zolpipe", work / "pipe.img", work / "pipe", {}, {}},
                  {"zoldock", work / "dock.img", work / "dock", {}, {}}};
  for (auto& side : sides) {
    ASSERT_EQ(RunZolaria({"card", "create", side.image, "--size", "4M", "--cid", "0123456789ABCDEF0123456789ABCDEF"})
                  .exit_code,
              0);
    const auto run = RunZolaria({"--dock", "emulator:" + side.image + ",speed=instant", "--transport", side.transport,
                                 "--yes", "add", demo + "dock-blues.mp3", demo + "morning-bell.mp3",
                                 demo + "wrist-waltz.mp3"},
                                {{"ZOLARIA_HOME", side.home}, {"ZOLARIA_DOCK", ""}, {"ZOLPIPE_LOG_DIR", work.path().string()}});
    ASSERT_EQ(run.exit_code, 0) << side.transport << ": " << run.err;
    EXPECT_NE(run.out.find("downloaded 3 of 3 files"), std::string::npos) << run.out;
    side.card = Bytes(side.image);
    side.record = Bytes(side.home + "/data/kavrodat0.id");
    ASSERT_GE(side.card.size(), 88u);
    ASSERT_FALSE(side.record.empty());
    const std::vector<uint8_t> id(side.card.begin() + 72, side.card.begin() + 88);  // the header's generation ID
    EXPECT_GE(Mask(side.card, id), 1u);
    EXPECT_GE(Mask(side.record, id), 1u) << "the record file names the card's generation";
  }
  EXPECT_TRUE(sides[0].card == sides[1].card) << "the card images differ";
  EXPECT_TRUE(sides[0].record == sides[1].record) << "the record files differ";
}

}  // namespace
