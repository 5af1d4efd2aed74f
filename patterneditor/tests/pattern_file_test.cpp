/*
 * Checks how patterns are saved to and loaded from 128-byte files, and what the editor keeps when
 * that fails. Reading fills both the slots and a stored image of the file; writing puts the frames
 * below the count over that image, so the other bytes pass through unchanged. The tests build
 * files byte by byte in a temporary folder, call ReadPatternFile or WritePatternFile, and compare
 * bytes, slot flags and messages. A successful read or write clears the modified marks, while a
 * failed one leaves them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/tests/editor_fakes.hpp"
#include "patterneditor/tests/temp_folder.hpp"

namespace pattern {
namespace {

using testing::EditorRig;
using testing::ImageBytes;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

class PatternFileTest : public ::testing::Test {
 protected:
  // A file whose frames hold single cells at known places and reserved bytes that are not zero.
  std::vector<uint8_t> MarkedFile(uint8_t count) {
    std::vector<uint8_t> bytes(kPatternFileSize, 0);
    bytes[0] = count;
    for (size_t i = 1; i < 8; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    for (int k = 0; k < kMaxFrames; ++k) {
      bytes[FrameOffset(k) + static_cast<size_t>(k % 7)] = 0x01;  // column k%7, row 5
      bytes[FrameOffset(k) + 7] = static_cast<uint8_t>(0xE0 + k);
    }
    return bytes;
  }
  // Captions come in the order shown, so one comparison checks both which messages appeared and
  // how many.
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& m : rig.messages.shown()) out.push_back(m.caption);
    return out;
  }

  TempFolder folder;
  EditorRig rig;
};

TEST_F(PatternFileTest, GapsBecomeEmptyFramesAndTheRestKeepsTheImage) {
  rig.RecordCells(0, {{0, 0}});
  rig.RecordCells(2, {{4, 0}});
  rig.RecordCells(5, {{6, 3}, {0, 5}});
  ASSERT_TRUE(rig.editor.WritePatternFile(folder / "a.chr"));

  const auto bytes = ReadBytes(folder / "a.chr");
  ASSERT_EQ(bytes.size(), kPatternFileSize);
  std::vector<uint8_t> expected(kPatternFileSize, 0);
  // The count is the highest used slot plus one, not the number of used slots: slots 0, 2 and 5
  // give 6, and frames 1, 3 and 4 are stored as zeros.
  expected[0] = 6;
  expected[FrameOffset(0) + 3] = 0x10;
  expected[FrameOffset(2) + 6] = 0x10;
  // Cells (6, 3) and (0, 5) go into the bytes of their own columns, 6 and 0. Row 0 is placed
  // differently: (0, 0) is in byte 3 and (4, 0) in byte 6.
  expected[FrameOffset(5) + 6] = 0x04;
  expected[FrameOffset(5) + 0] = 0x01;
  EXPECT_EQ(bytes, expected);
  EXPECT_FALSE(rig.editor.slots().AnyModified());

  // A second editor has no slots or image of its own, so what it shows must come from the file.
  EditorRig fresh;
  ASSERT_TRUE(fresh.editor.ReadPatternFile(folder / "a.chr"));
  for (int k = 0; k < kMaxFrames; ++k) {
    EXPECT_EQ(fresh.editor.slots().non_empty(k), k == 0 || k == 2 || k == 5) << "slot " << k;
    EXPECT_FALSE(fresh.editor.slots().flags(k) & kSlotModified) << "slot " << k;
  }
  EXPECT_EQ(fresh.editor.slots().grid(5), rig.editor.slots().grid(5));
}

TEST_F(PatternFileTest, ReservedBytesAndFramesBeyondTheCountSurviveASave) {
  WriteBytes(folder / "marked.chr", MarkedFile(3));
  ASSERT_TRUE(rig.editor.ReadPatternFile(folder / "marked.chr"));
  rig.RecordCells(1, {{2, 2}});  // changes frame 1 only
  ASSERT_TRUE(rig.editor.WritePatternFile(folder / "marked.chr"));

  // Starts from the bytes as loaded and replaces only the packed cells of frame 1. Frames 3 to 14
  // were never shown as slots in use and still have to come back from the image.
  auto expected = MarkedFile(3);
  const auto packed = PackFrame(rig.editor.slots().grid(1));
  std::copy(packed.begin(), packed.end(), expected.begin() + static_cast<std::ptrdiff_t>(FrameOffset(1)));
  EXPECT_EQ(ReadBytes(folder / "marked.chr"), expected);
}

TEST_F(PatternFileTest, FramesOfOnlyBitsThreeAndSevenReadEmptyAndAreDroppedAtTheEnd) {
  std::vector<uint8_t> bytes(kPatternFileSize, 0);
  bytes[0] = 2;
  bytes[FrameOffset(0)] = 0x01;
  // 0x88 sets only bits 3 and 7, which belong to no cell, so the frame has bytes but nothing to
  // draw.
  for (size_t i = 0; i < 7; ++i) bytes[FrameOffset(1) + i] = 0x88;
  WriteBytes(folder / "b.chr", bytes);
  ASSERT_TRUE(rig.editor.ReadPatternFile(folder / "b.chr"));
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
  EXPECT_FALSE(rig.editor.slots().non_empty(1));
  EXPECT_EQ(rig.editor.slots().CountFrames(), 1);

  ASSERT_TRUE(rig.editor.WritePatternFile(folder / "b.chr"));
  const auto saved = ReadBytes(folder / "b.chr");
  EXPECT_EQ(saved[0], 1);
  // Frame 1 lies beyond the new count: its bytes stay as the image held them.
  EXPECT_EQ(saved[FrameOffset(1)], 0x88);

  // Below the count the same frame is stored as seven zero bytes.
  bytes[0] = 3;
  bytes[FrameOffset(2)] = 0x20;
  WriteBytes(folder / "c.chr", bytes);
  ASSERT_TRUE(rig.editor.ReadPatternFile(folder / "c.chr"));
  ASSERT_TRUE(rig.editor.WritePatternFile(folder / "c.chr"));
  const auto again = ReadBytes(folder / "c.chr");
  EXPECT_EQ(again[0], 3);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(again[FrameOffset(1) + i], 0);
}

struct CountCase {
  uint8_t count;
  bool accepted;
  // Slots in use after the read: 0 when the file replaces them, 1 when slot 13 survives a refusal.
  int non_empty_after;
};

class FrameCountTest : public PatternFileTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(FrameCountTest, ReadAcceptsZeroToFifteen) {
  const CountCase c = GetParam();
  rig.RecordCells(13, {{3, 3}});  // something the read would replace
  // A copy, so it can still be compared after the read.
  const CellGrid before = rig.editor.slots().grid(13);
  std::vector<uint8_t> bytes(kPatternFileSize, 0);
  bytes[0] = c.count;
  WriteBytes(folder / "n.chr", bytes);

  EXPECT_EQ(rig.editor.ReadPatternFile(folder / "n.chr"), c.accepted);
  int non_empty = 0;
  // Adds 1 for each non-empty slot.
  for (int k = 0; k < kMaxFrames; ++k) non_empty += rig.editor.slots().non_empty(k);
  EXPECT_EQ(non_empty, c.non_empty_after);
  if (c.accepted) {
    EXPECT_TRUE(rig.messages.shown().empty());
    EXPECT_FALSE(rig.editor.slots().AnyModified());
  } else {
    ASSERT_EQ(rig.messages.shown().size(), 1u);
    EXPECT_EQ(rig.messages.shown()[0].text, kFormatErrorText);
    EXPECT_EQ(rig.messages.shown()[0].caption, kFormatErrorCaption);
    EXPECT_EQ(rig.messages.shown()[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(rig.editor.slots().grid(13), before);
    // The unsaved change must stay marked, or the user could lose it without being asked.
    EXPECT_TRUE(rig.editor.slots().flags(13) & kSlotModified);
  }
}

// 15 and 16 lie on either side of the limit, and 255 is the largest value the byte can hold. The
// accepted files contain only blank frames, so no slot is in use afterwards.
INSTANTIATE_TEST_SUITE_P(Counts, FrameCountTest,
                         ::testing::Values(CountCase{0, true, 0}, CountCase{15, true, 0}, CountCase{16, false, 1},
                                           CountCase{255, false, 1}));

TEST_F(PatternFileTest, FifteenEmptyFramesLeaveNothingToSave) {
  std::vector<uint8_t> bytes(kPatternFileSize, 0);
  bytes[0] = 15;
  WriteBytes(folder / "empty.chr", bytes);
  rig.dialogs.Pick(folder / "empty.chr");
  rig.editor.Open();
  rig.editor.Save();
  // A single message also means that Open itself accepted the file without complaint.
  ASSERT_EQ(rig.messages.shown().size(), 1u);
  EXPECT_EQ(rig.messages.shown()[0].caption, kNoDataCaption);
  EXPECT_EQ(rig.messages.shown()[0].text, kNoDataText);
  // Nothing was written: a save would have lowered the count byte from 15.
  EXPECT_EQ(ReadBytes(folder / "empty.chr"), bytes);
}

TEST_F(PatternFileTest, ARejectedFileStillReplacesTheImage) {
  // The file has its full length and only the count of 16 is wrong, so its bytes are already in
  // the image when it is refused.
  auto bytes = MarkedFile(16);
  WriteBytes(folder / "bad.chr", bytes);
  EXPECT_FALSE(rig.editor.ReadPatternFile(folder / "bad.chr"));
  EXPECT_EQ(ImageBytes(rig.editor.image()), bytes);
}

TEST_F(PatternFileTest, AShortFileIsTheWrongFormatAndChangesNothing) {
  rig.RecordCells(0, {{1, 1}});
  // Nine bytes with a valid count of 1, so only the length can be the reason for the refusal.
  WriteBytes(folder / "short.chr", {1, 0, 0, 0, 0, 0, 0, 0, 0x77});
  EXPECT_FALSE(rig.editor.ReadPatternFile(folder / "short.chr"));
  EXPECT_EQ(Captions(), std::vector<std::string>{kFormatErrorCaption});
  // The image is still all zero although slot 0 was recorded: recording alone does not change it,
  // and a short read must not leave part of a file there.
  EXPECT_EQ(ImageBytes(rig.editor.image()), std::vector<uint8_t>(kPatternFileSize, 0));
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
  EXPECT_TRUE(rig.editor.slots().AnyModified());
}

TEST_F(PatternFileTest, AFileThatCannotBeOpenedIsReportedAndChangesNothing) {
  rig.RecordCells(4, {{1, 1}});
  EXPECT_FALSE(rig.editor.ReadPatternFile(folder / "missing.chr"));
  EXPECT_EQ(Captions(), std::vector<std::string>{kFileErrorCaption});
  EXPECT_EQ(rig.messages.shown()[0].text, kCannotOpenText);
  // Opening fails before any slot is touched, so the recorded frame and its mark both remain.
  EXPECT_TRUE(rig.editor.slots().non_empty(4));
  EXPECT_TRUE(rig.editor.slots().AnyModified());
}

TEST_F(PatternFileTest, AFailedWriteIsReportedAndKeepsTheChangesMarked) {
  rig.RecordCells(0, {{1, 1}});
  // The parent folder does not exist, so no file can be created at this path.
  EXPECT_FALSE(rig.editor.WritePatternFile((folder.path() / "no-such-folder" / "x.chr").string()));
  EXPECT_EQ(Captions(), std::vector<std::string>{kFileErrorCaption});
  EXPECT_EQ(rig.messages.shown()[0].text, kCannotWriteText);
  // The marks may go only once the data is on disk; after a failure the pattern still counts as
  // unsaved.
  EXPECT_TRUE(rig.editor.slots().AnyModified());
}

TEST_F(PatternFileTest, AWriteThatFailsPartWayLeavesTheOldPatternWhole) {
  std::vector<uint8_t> old(kPatternFileSize, 0);
  old[0] = 1;
  old[FrameOffset(0)] = 0x40;
  WriteBytes(folder / "kept.chr", old);
  rig.RecordCells(0, {{1, 1}});
  // A file size limit below 128 bytes fails the write as a full disk would.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit small = limit;
  // Only the soft limit is lowered, because a process without privileges cannot raise its hard
  // limit again. 64 bytes stop the 128-byte write half way.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = rig.editor.WritePatternFile(folder / "kept.chr");
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, old_handler);
  // Checked after the limit and the signal handler are restored, so a failure here does not affect
  // later tests in the same process.
  EXPECT_FALSE(written);
  // Not even the first 64 bytes may have changed: a failed save must leave the previous file
  // complete.
  EXPECT_EQ(ReadBytes(folder / "kept.chr"), old);
  EXPECT_TRUE(rig.editor.slots().AnyModified());
}

TEST_F(PatternFileTest, ReadKeepsTheEditGridAndTheCellsOfSlotsBeyondTheCount) {
  rig.RecordCells(9, {{5, 5}});
  const CellGrid edit = rig.editor.tools().edit_grid();
  std::vector<uint8_t> bytes(kPatternFileSize, 0);
  bytes[0] = 1;
  bytes[FrameOffset(0)] = 0x40;
  WriteBytes(folder / "one.chr", bytes);
  ASSERT_TRUE(rig.editor.ReadPatternFile(folder / "one.chr"));
  EXPECT_EQ(rig.editor.tools().edit_grid(), edit);
  // Slot 9 lies beyond the count of 1, so the read clears its flag but leaves its cells. Whether a
  // slot is empty is decided by the flag, not by the cells.
  EXPECT_FALSE(rig.editor.slots().non_empty(9));
  EXPECT_EQ(rig.editor.slots().grid(9)[CellIndex(5, 5)], 1);
  // 0x40 in a frame's first byte is the cell at column 3, row 2.
  EXPECT_EQ(rig.editor.slots().grid(0)[CellIndex(3, 2)], 1);
}

}  // namespace
}  // namespace pattern
