#include "platform/display_cells.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DisplayCellsTest, CountsCellsNotBytes) {
  struct Case {
    const char* text;
    size_t cells;
  };
  const Case cases[] = {
      {"", 0},
      {"Cafe", 4},
      {"Caf\xC3\xA9", 4},                 // é, two bytes
      {"Cafe\xCC\x81", 4},                // e and a combining acute accent
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},    // two wide characters
      {"\xF0\x9F\x8E\xB5 song", 7},       // an emoji, wide
      {"tab\there", 7},                   // control characters take no cell
      {"Latin-1 \xE9", 9},                // a byte that is not UTF-8: one replacement character
      {"cut \xE6\x97", 6},                // a sequence cut short: each byte one
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DisplayCells(c.text), c.cells) << c.text;
}

TEST(DisplayCellsTest, PadsAndFitsByCells) {
  EXPECT_EQ(platform::PadToCells("Caf\xC3\xA9", 6), "Caf\xC3\xA9  ");
  EXPECT_EQ(platform::PadToCells("longer than", 4), "longer than");
  EXPECT_EQ(platform::FitToCells("short", 10), "short");
  EXPECT_EQ(platform::FitToCells("a long file name.mp3", 10), "a long ...");
  // Cut at a character's end, never inside one, and never wider than asked.
  EXPECT_EQ(platform::FitToCells("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5), "\xC3\xA9\xC3\xA9...");
  const std::string wide = platform::FitToCells("\xE6\x97\xA5\xE6\x9C\xAC\xE6\x97\xA5\xE6\x9C\xAC", 6);
  EXPECT_EQ(wide, "\xE6\x97\xA5...");
  EXPECT_LE(platform::DisplayCells(wide), 6u);
  EXPECT_EQ(platform::FitToCells("abcdef", 3), "abc");
}

}  // namespace
