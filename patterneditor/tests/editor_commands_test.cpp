#include <gtest/gtest.h>

#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/tests/editor_fakes.hpp"
#include "patterneditor/tests/temp_folder.hpp"

namespace pattern {
namespace {

using platform::MessageAnswer;
using testing::EditorRig;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

class EditorCommandsTest : public ::testing::Test {
 protected:
  EditorCommandsTest() : rig(EditorFolders{folder / "program", folder / "installed", folder / "mine"}) {}

  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    for (const auto& m : rig.messages.shown()) out.push_back(m.caption);
    return out;
  }
  void Modify() { rig.RecordCells(0, {{2, 3}}); }
  std::filesystem::path SavedPatternWithOneFrame(const std::string& name) {
    std::vector<uint8_t> bytes(kPatternFileSize, 0);
    bytes[0] = 1;
    bytes[FrameOffset(0) + 2] = 0x22;
    WriteBytes(folder / name, bytes);
    return folder / name;
  }

  TempFolder folder;
  EditorRig rig;
};

TEST_F(EditorCommandsTest, CaptionFollowsTheFile) {
  EXPECT_EQ(rig.editor.caption(), "Motivo");
  EXPECT_EQ(rig.editor.file_name(), "NULL");
  rig.dialogs.Pick(SavedPatternWithOneFrame("pattern1.chr"));
  rig.editor.Open();
  EXPECT_EQ(rig.editor.caption(), "Motivo - [ pattern1.chr ]");
  EXPECT_EQ(rig.view.captions.back(), "Motivo - [ pattern1.chr ]");
  EXPECT_EQ(rig.editor.file_name(), folder / "pattern1.chr");
  rig.editor.New();
  EXPECT_EQ(rig.editor.caption(), "Motivo");
  EXPECT_EQ(rig.editor.file_name(), "NULL");
}

TEST_F(EditorCommandsTest, OpenDialogStartsInTheCharacterFolder) {
  rig.dialogs.Cancel();
  rig.editor.Open();
  ASSERT_EQ(rig.dialogs.requests.size(), 1u);
  const auto& r = rig.dialogs.requests[0];
  EXPECT_FALSE(r.save);
  EXPECT_EQ(r.filter, "Character File (*.chr)|*.chr|All File (*.*)|*.*||");
  EXPECT_EQ(r.default_extension, "");
  EXPECT_EQ(r.start_folder, folder / "installed");
  EXPECT_EQ(rig.editor.caption(), "Motivo");
}

TEST_F(EditorCommandsTest, OpenReadsTheSlotsAndCountsTheFrames) {
  rig.dialogs.Pick(SavedPatternWithOneFrame("one.chr"));
  rig.editor.Open();
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
  EXPECT_EQ(rig.editor.preview().frame_count(), 1);
  EXPECT_FALSE(rig.editor.slots().AnyModified());
  EXPECT_TRUE(rig.messages.shown().empty());
}

// A file named from outside opens as a chosen one does, without the dialog.
TEST_F(EditorCommandsTest, AFileNamedFromOutsideOpensWithoutTheDialog) {
  const auto path = SavedPatternWithOneFrame("named.chr");
  rig.editor.OpenNamedFile(path);
  EXPECT_EQ(rig.editor.caption(), "Motivo - [ named.chr ]");
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
  EXPECT_EQ(rig.editor.preview().frame_count(), 1);
  EXPECT_TRUE(rig.messages.shown().empty());
}

// Record with no slot selected says what to do instead of nothing happening; with a slot it
// records silently.
TEST_F(EditorCommandsTest, RecordWithoutASlotSaysWhy) {
  rig.editor.Record();
  ASSERT_EQ(rig.messages.shown().size(), 1u);
  EXPECT_EQ(rig.messages.shown()[0].text, pattern::kNoSlotText);
  EXPECT_EQ(rig.messages.shown()[0].caption, "Motivo");
  EXPECT_FALSE(rig.editor.slots().AnyModified());
}

TEST_F(EditorCommandsTest, SaveWithoutAFileNameAsksForOne) {
  Modify();
  rig.dialogs.Pick(folder / "new.chr");
  EXPECT_EQ(rig.editor.Save(), SaveOutcome::Written);
  ASSERT_EQ(rig.dialogs.requests.size(), 1u);
  const auto& r = rig.dialogs.requests[0];
  EXPECT_TRUE(r.save);
  EXPECT_EQ(r.default_extension, "chr");
  EXPECT_EQ(r.filter, kPatternDialogFilter);
  EXPECT_EQ(r.start_folder, folder / "mine");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "mine"));
  EXPECT_EQ(ReadBytes(folder / "new.chr").size(), kPatternFileSize);
  EXPECT_EQ(rig.editor.caption(), "Motivo - [ new.chr ]");
  EXPECT_FALSE(rig.editor.slots().AnyModified());

  // Now the file has a name: Save writes without a dialog.
  rig.RecordCells(1, {{0, 0}});
  EXPECT_EQ(rig.editor.Save(), SaveOutcome::Written);
  EXPECT_EQ(rig.dialogs.requests.size(), 1u);
  EXPECT_EQ(ReadBytes(folder / "new.chr")[0], 2);
}

TEST_F(EditorCommandsTest, SaveWithoutFramesShowsNoDataAndNoDialog) {
  EXPECT_EQ(rig.editor.Save(), SaveOutcome::NothingToSave);
  EXPECT_EQ(rig.editor.SaveAs(), SaveOutcome::NothingToSave);
  EXPECT_TRUE(rig.dialogs.requests.empty());
  EXPECT_EQ(Captions(), (std::vector<std::string>{kNoDataCaption, kNoDataCaption}));
  EXPECT_EQ(rig.messages.shown()[0].icon, platform::MessageIcon::Error);
  EXPECT_EQ(rig.messages.shown()[0].buttons, platform::MessageButtons::Ok);
}

TEST_F(EditorCommandsTest, CancelledSaveAsLeavesTheImageEncodedButWritesNothing) {
  Modify();
  rig.dialogs.Cancel();
  EXPECT_EQ(rig.editor.SaveAs(), SaveOutcome::Cancelled);
  EXPECT_TRUE(rig.editor.save_as_cancelled());
  EXPECT_EQ(rig.editor.image()[0], 1);
  EXPECT_TRUE(rig.editor.slots().AnyModified());
  EXPECT_EQ(rig.editor.file_name(), "NULL");
}

TEST_F(EditorCommandsTest, SavePromptWordsAndSkipsWhenNothingChanged) {
  rig.editor.Exit();
  EXPECT_TRUE(rig.messages.shown().empty());
  EXPECT_TRUE(rig.editor.closed());
  EXPECT_EQ(rig.view.closes, 1);
}

struct ExitCase {
  const char* name;
  std::vector<MessageAnswer> answers;
  bool dialog_cancelled;
  bool closes;
  size_t dialogs;
};

class ExitFlowTest : public EditorCommandsTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitFlowTest, ModifiedPatternAsksFirst) {
  const ExitCase& c = GetParam();
  Modify();
  rig.editor.StartPreview();
  for (auto a : c.answers) rig.messages.Answer(a);
  if (c.dialog_cancelled)
    rig.dialogs.Cancel();
  else
    rig.dialogs.Pick(folder / "exit.chr");
  rig.editor.Exit();
  ASSERT_GE(rig.messages.shown().size(), 1u);
  const auto prompt = rig.messages.shown()[0];
  EXPECT_EQ(prompt.text, "This user character pattern has been changed. Do you want to save the changes?");
  EXPECT_EQ(prompt.caption, "Confirmation  Messages");
  EXPECT_EQ(prompt.icon, platform::MessageIcon::Question);
  EXPECT_EQ(prompt.buttons, platform::MessageButtons::YesNoCancel);
  EXPECT_EQ(rig.editor.closed(), c.closes);
  EXPECT_EQ(rig.dialogs.requests.size(), c.dialogs);
  EXPECT_EQ(rig.editor.preview().running(), !c.closes);
  EXPECT_FALSE(rig.editor.save_as_cancelled());
}

INSTANTIATE_TEST_SUITE_P(Answers, ExitFlowTest,
                         ::testing::Values(ExitCase{"cancel", {MessageAnswer::Cancel}, false, false, 0},
                                           ExitCase{"no", {MessageAnswer::No}, false, true, 0},
                                           ExitCase{"yes_saves", {MessageAnswer::Yes}, false, true, 1},
                                           ExitCase{"yes_then_cancel_dialog", {MessageAnswer::Yes}, true, false, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(EditorCommandsTest, ExitAfterSavingWritesTheFile) {
  Modify();
  rig.messages.Answer(MessageAnswer::Yes);
  rig.dialogs.Pick(folder / "exit.chr");
  rig.editor.Exit();
  EXPECT_TRUE(rig.editor.closed());
  EXPECT_EQ(ReadBytes(folder / "exit.chr")[0], 1);
}

TEST_F(EditorCommandsTest, ACancelledSaveAsFromTheMenuDoesNotHoldALaterExit) {
  Modify();
  rig.dialogs.Cancel();
  rig.editor.SaveAs();
  rig.messages.Answer(MessageAnswer::No);
  rig.editor.Exit();
  EXPECT_TRUE(rig.editor.closed());
}

TEST_F(EditorCommandsTest, SaveAndExit) {
  rig.editor.SaveAndExit();  // nothing modified: no dialog, closes
  EXPECT_TRUE(rig.editor.closed());
  EXPECT_TRUE(rig.dialogs.requests.empty());
  EXPECT_TRUE(rig.messages.shown().empty());
}

TEST_F(EditorCommandsTest, SaveAndExitSavesWithoutAskingAndStaysWhenTheDialogIsCancelled) {
  Modify();
  rig.dialogs.Cancel();
  rig.editor.SaveAndExit();
  EXPECT_FALSE(rig.editor.closed());
  EXPECT_TRUE(rig.messages.shown().empty());
  EXPECT_FALSE(rig.editor.save_as_cancelled());

  rig.dialogs.Pick(folder / "kept.chr");
  rig.editor.SaveAndExit();
  EXPECT_TRUE(rig.editor.closed());
  EXPECT_EQ(ReadBytes(folder / "kept.chr")[0], 1);
}

TEST_F(EditorCommandsTest, DeletingEveryFrameOfAnOpenedFileThenExitWithYes) {
  const auto path = SavedPatternWithOneFrame("gone.chr");
  const auto before = ReadBytes(path);
  rig.dialogs.Pick(path);
  rig.editor.Open();
  rig.SelectSlot(0);
  rig.editor.Delete();
  rig.messages.Answer(MessageAnswer::Yes);
  rig.editor.Exit();
  EXPECT_EQ(Captions(), (std::vector<std::string>{kConfirmCaption, kNoDataCaption}));
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_TRUE(rig.editor.closed());
}

TEST_F(EditorCommandsTest, OpeningAWrongFormatNamesTheFileAndASaveOverwritesIt) {
  std::vector<uint8_t> bad(kPatternFileSize, 0);
  bad[0] = 16;
  bad[3] = 0x5A;
  WriteBytes(folder / "bad.chr", bad);
  Modify();
  rig.messages.Answer(MessageAnswer::No);
  rig.dialogs.Pick(folder / "bad.chr");
  rig.editor.Open();
  EXPECT_EQ(Captions(), (std::vector<std::string>{kConfirmCaption, kFormatErrorCaption}));
  EXPECT_EQ(rig.editor.caption(), "Motivo - [ bad.chr ]");
  EXPECT_TRUE(rig.editor.slots().non_empty(0));

  EXPECT_EQ(rig.editor.Save(), SaveOutcome::Written);
  const auto saved = ReadBytes(folder / "bad.chr");
  EXPECT_EQ(saved[0], 1);
  EXPECT_EQ(saved[3], 0x5A);  // header bytes come from the image that file filled
}

TEST_F(EditorCommandsTest, NewClearsTheFramesButKeepsSelectionToolsAndImage) {
  Modify();
  rig.editor.SelectTool(kToolLine);
  rig.editor.StartPreview();
  rig.messages.Answer(MessageAnswer::No);
  rig.editor.New();
  EXPECT_FALSE(rig.editor.preview().running());
  for (int k = 0; k < kMaxFrames; ++k) EXPECT_EQ(rig.editor.slots().flags(k) & 3, 0);
  EXPECT_EQ(rig.editor.slots().selected(), 0);
  EXPECT_EQ(rig.editor.slots().flags(0), kSlotSelected);
  EXPECT_EQ(rig.editor.tools().tool(), kToolLine);
  EXPECT_EQ(rig.editor.tools().edit_grid(), CellGrid{});
  EXPECT_EQ(rig.editor.slots().grid(0)[CellIndex(2, 3)], 1);  // cells stay, unseen
  const Rect box = SlotBox(rig.layout.SlotOrigin(), 0);
  EXPECT_EQ(rig.canvas.At(box.left + 25, box.top + 35), kWhite);
}

TEST_F(EditorCommandsTest, NewWithYesSavesFirst) {
  Modify();
  rig.messages.Answer(MessageAnswer::Yes);
  rig.dialogs.Pick(folder / "first.chr");
  rig.editor.New();
  EXPECT_EQ(ReadBytes(folder / "first.chr")[0], 1);
  EXPECT_EQ(rig.editor.slots().CountFrames(), 0);
}

TEST_F(EditorCommandsTest, NewOrOpenStopWhenTheSaveTheyAskedForIsCancelled) {
  Modify();
  rig.messages.Answer(MessageAnswer::Yes);
  rig.dialogs.Cancel();
  rig.editor.New();
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
  EXPECT_TRUE(rig.editor.slots().AnyModified());

  rig.messages.Answer(MessageAnswer::Yes);
  rig.dialogs.Cancel();
  rig.editor.Open();
  EXPECT_EQ(rig.dialogs.requests.size(), 2u);  // two save dialogs, no open dialog
  EXPECT_TRUE(rig.dialogs.requests[1].save);
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
}

TEST_F(EditorCommandsTest, ExitStaysOpenWhenTheSaveCannotBeWritten) {
  Modify();
  rig.messages.Answer(MessageAnswer::Yes);
  rig.dialogs.Pick((folder.path() / "missing-folder" / "x.chr").string());
  rig.editor.Exit();
  EXPECT_FALSE(rig.editor.closed());
  EXPECT_EQ(Captions(), (std::vector<std::string>{kConfirmCaption, kFileErrorCaption}));
  EXPECT_TRUE(rig.editor.slots().AnyModified());
}

TEST_F(EditorCommandsTest, AboutVersionIsDashesWithoutAProgramFile) {
  EXPECT_EQ(rig.editor.AboutVersionText(), "---");
  std::filesystem::create_directories(folder / "program");
  WriteBytes(folder.path() / "program" / "zolpose", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
  EXPECT_EQ(rig.editor.AboutVersionText(), "---");
}

}  // namespace
}  // namespace pattern
