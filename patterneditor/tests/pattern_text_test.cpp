/*
 * Checks the text form of a pattern against its frames and its file image. Good text is parsed by
 * TextToFrames, packed by ImageFromFrames and turned back into identical text; bad text must be
 * refused with a message that names the place and the reason. The helper Frames builds valid text
 * of a chosen length, which the bad cases then damage at a known line.
 */
#include <gtest/gtest.h>

#include "patterneditor/core/pattern_text.hpp"

namespace pattern {
namespace {

constexpr char kTwoFrames[] =
    "#......\n"
    ".......\n"
    ".......\n"
    ".......\n"
    ".......\n"
    "......#\n"
    "\n"
    ".......\n"
    "...#...\n"
    ".......\n"
    ".......\n"
    ".......\n"
    ".......\n";

TEST(PatternText, RoundTripsThroughTheFileImage) {
  std::string error;
  const auto frames = TextToFrames(kTwoFrames, error);
  ASSERT_TRUE(frames) << error;
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0][CellIndex(0, 0)], 1);
  EXPECT_EQ((*frames)[0][CellIndex(6, 5)], 1);
  EXPECT_EQ((*frames)[1][CellIndex(3, 1)], 1);

  const PatternFileImage image = ImageFromFrames(*frames);
  EXPECT_EQ(image[0], 2);
  // Cell (0, 0) sits in byte 3, bit 4; cell (6, 5) in byte 6, bit 0; and cell (3, 1) of the second
  // frame in byte 0, bit 5.
  EXPECT_EQ(image[FrameOffset(0) + 3], 0x10);
  EXPECT_EQ(image[FrameOffset(0) + 6], 0x01);
  EXPECT_EQ(image[FrameOffset(1) + 0], 0x20);
  EXPECT_EQ(FramesToText(FramesFromImage(image)), kTwoFrames);
}

TEST(PatternText, TrailingEmptyFramesAreNotCounted) {
  std::string text = kTwoFrames;
  // The leading newline is the blank line between frames. Parsing keeps the empty third frame, so
  // size is 3, while the count byte in the image stops at the last frame with a cell set.
  text += "\n.......\n.......\n.......\n.......\n.......\n.......\n";
  std::string error;
  const auto frames = TextToFrames(text, error);
  ASSERT_TRUE(frames) << error;
  EXPECT_EQ(frames->size(), 3u);
  EXPECT_EQ(ImageFromFrames(*frames)[0], 2);
}

// The field says is a fragment to be found in the message, so a case can check the line number,
// the wording or both.
struct BadText {
  const char* name;
  std::string text;
  const char* says;
};

class BadTextTest : public ::testing::TestWithParam<BadText> {};

TEST_P(BadTextTest, IsRefusedWithAReason) {
  std::string error;
  EXPECT_FALSE(TextToFrames(GetParam().text, error));
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

// The blank line goes between frames and not after the last, so n frames take 7n - 1 lines. Each
// frame has one cell set, which keeps it from being dropped as a trailing empty frame.
std::string Frames(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::string(i ? "\n" : "") + "#......\n.......\n.......\n.......\n.......\n.......\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTextTest,
    ::testing::Values(BadText{"short_line", "#.....\n", "line 1: a frame line has 7 characters, this one has 6"},
                      BadText{"long_line", Frames(1).replace(8, 7, "........"), "line 2"},
                      BadText{"other_character", "#.....x\n", "only '#'"},
                      BadText{"five_lines", ".......\n.......\n.......\n.......\n.......\n", "this one has 5"},
                      BadText{"seven_lines", Frames(1) + ".......\n", "line 7"},
                      BadText{"sixteen_frames", Frames(16), "more than 15 frames"},
                      BadText{"two_blank_lines", Frames(1) + "\n\n" + Frames(1), "exactly one blank line"},
                      // The frame is named with the line, so a long text's fault is found at once.
                      BadText{"third_frame_short_line", Frames(2) + "\n#......\n.....\n",
                              "frame 3, line 16: a frame line has 7 characters, this one has 5"},
                      BadText{"second_frame_five_lines", Frames(1) + "\n.......\n.......\n.......\n.......\n.......\n",
                              "frame 2, line 8: a frame has 6 lines, this one has 5"},
                      BadText{"sixteenth_frame", Frames(16), "frame 16, line 106: more than 15 frames"},
                      BadText{"blank_lines_after_frame_one", Frames(1) + "\n\n" + Frames(1),
                              "line 8, after frame 1: frames are separated"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PatternText, FifteenFramesFit) {
  std::string error;
  const auto frames = TextToFrames(Frames(15), error);
  ASSERT_TRUE(frames) << error;
  EXPECT_EQ(ImageFromFrames(*frames)[0], 15);
}

}  // namespace
}  // namespace pattern
