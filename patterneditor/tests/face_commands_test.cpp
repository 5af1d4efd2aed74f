// What the editor's faces share: the command tables, the palette and about box layout, the
// keyboard filter and the pictures.
#include <gtest/gtest.h>

#include <set>

#include "patterneditor/core/editor_commands.hpp"
#include "patterneditor/core/pictures.hpp"
#include "patterneditor/tests/editor_fakes.hpp"
#include "platform/window_messages.hpp"

namespace pattern {
namespace {

using testing::EditorRig;

TEST(FaceCommandsTest, EveryButtonAndMenuCommandReachesTheEditor) {
  EditorRig rig;
  // A cell drawn and recorded into slot 3 through the push buttons' numbers.
  rig.Click(rig.CellPoint(2, 2));
  rig.SelectSlot(3);
  EXPECT_TRUE(RunWindowCommand(rig.editor, kIdRecord));
  EXPECT_TRUE(rig.editor.slots().non_empty(3));
  EXPECT_TRUE(RunWindowCommand(rig.editor, kIdPreview));
  EXPECT_TRUE(rig.editor.preview().running());
  EXPECT_TRUE(RunWindowCommand(rig.editor, kIdStop));
  EXPECT_FALSE(rig.editor.preview().running());
  EXPECT_TRUE(RunWindowCommand(rig.editor, kCommandUndo));
  EXPECT_TRUE(rig.editor.tools().undone());
  EXPECT_TRUE(RunWindowCommand(rig.editor, kIdRedo));
  EXPECT_EQ(rig.editor.tools().edit_grid(), rig.editor.slots().grid(3));
  EXPECT_TRUE(RunWindowCommand(rig.editor, kIdDelete));
  EXPECT_FALSE(rig.editor.slots().non_empty(3));
  // Save As over a cancelled dialog: the dialog was asked for a pattern file.
  rig.RecordCells(0, {{1, 1}});
  rig.dialogs.Cancel();
  EXPECT_TRUE(RunWindowCommand(rig.editor, kCommandSaveAs));
  ASSERT_EQ(rig.dialogs.requests.size(), 1u);
  EXPECT_TRUE(rig.dialogs.requests[0].save);
  rig.messages.Answer(platform::MessageAnswer::No);
  EXPECT_TRUE(RunWindowCommand(rig.editor, kCommandNew));
  EXPECT_FALSE(rig.editor.slots().non_empty(0));
  EXPECT_TRUE(RunWindowCommand(rig.editor, kCommandExit));
  EXPECT_TRUE(rig.editor.closed());
  // About is the face's own, and numbers of nothing run nothing.
  EXPECT_FALSE(RunWindowCommand(rig.editor, kCommandAbout));
  EXPECT_FALSE(RunWindowCommand(rig.editor, kIdSlotFrame));
  EXPECT_FALSE(RunWindowCommand(rig.editor, 0));
}

TEST(FaceCommandsTest, TheMenuHoldsEveryCommandOnceInItsMenu) {
  std::set<int> commands;
  for (const MenuItem& item : kEditorMenu)
    if (item.text != nullptr) {
      EXPECT_TRUE(commands.insert(item.command).second) << item.text;
    }
  EXPECT_EQ(commands, (std::set<int>{kCommandNew, kCommandOpen, kCommandSave, kCommandSaveAs, kCommandExit,
                                     kCommandUndo, kCommandAbout}));
  EXPECT_STREQ(kEditorMenu[4].menu, "File(&F)");
  EXPECT_EQ(kEditorMenu[4].text, nullptr);  // the separator before Exit
}

TEST(FaceCommandsTest, PaletteButtonsSelectToolsAndToggle) {
  EditorRig rig;
  rig.editor.tools().LoadPaletteImages();
  const struct {
    int control;
    uint16_t tool;
  } tools[] = {{kPaletteLine, kToolLine}, {kPaletteRectangle, kToolRectangle}, {kPaletteEraser, kToolEraser},
               {kPalettePen, kToolPen}};
  for (const auto& t : tools) {
    EXPECT_TRUE(RunPaletteCommand(rig.editor, t.control));
    EXPECT_EQ(rig.editor.tools().tool(), t.tool);
  }
  EXPECT_TRUE(RunPaletteCommand(rig.editor, kPaletteColour));
  EXPECT_EQ(rig.view.images[kPaletteColour], kImageColourReversed);
  EXPECT_TRUE(RunPaletteCommand(rig.editor, kPaletteUndo));
  EXPECT_EQ(rig.view.images[kPaletteUndo], kImageUndoToggled);
  EXPECT_FALSE(RunPaletteCommand(rig.editor, kIdRecord + 100));
}

TEST(FaceCommandsTest, PaletteButtonsFitTheirPaletteInOrder) {
  const EditorLayout layout = ComputeEditorLayout(DialogBaseUnits{7, 16});
  const int width = DialogToPixelsX(kPaletteDialogWidth, layout.base);
  const int height = DialogToPixelsY(kPaletteDialogHeight, layout.base);
  int below = 0;
  for (int i = 0; i < static_cast<int>(kPaletteTools.size()); ++i) {
    const Rect r = PaletteButtonRect(i, width, height);
    EXPECT_EQ(r.right - r.left, kPaletteImageSize + 4);
    EXPECT_EQ(r.bottom - r.top, kPaletteImageSize + 4);
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, width);
    EXPECT_GT(r.top, below) << i;  // a gap above each
    below = r.bottom;
  }
  EXPECT_LT(below, height);
}

TEST(FaceCommandsTest, KeyboardFilter) {
  const struct {
    uint32_t key;
    const char* receiver;
    bool passes;
  } cases[] = {{platform::VK_ESCAPE, "Button", false},    {platform::VK_ESCAPE, "ZolposeEditor", false},
               {platform::VK_RETURN, "Button", true},     {platform::VK_RETURN, "QPushButton", true},
               {platform::VK_RETURN, "ZolposeEditor", false}, {platform::VK_RETURN, "Static", false},
               {'A', "ZolposeEditor", true},              {0x26 /* up */, "Static", true}};
  for (const auto& c : cases) EXPECT_EQ(KeyPassesFilter(c.key, c.receiver), c.passes) << c.key << " " << c.receiver;
}

TEST(FaceCommandsTest, AboutBoxPartsStayInsideTheBox) {
  const AboutLayout parts = AboutBoxLayout(263, 98);
  for (const Rect& r : {parts.picture, parts.name, parts.label, parts.version, parts.ok}) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, 263);
    EXPECT_LE(r.bottom, 98);
    EXPECT_LT(r.left, r.right);
    EXPECT_LT(r.top, r.bottom);
  }
  EXPECT_LE(parts.label.right, parts.version.left);
  EXPECT_EQ(parts.picture.right - parts.picture.left, kAboutPictureSize);
}

TEST(FaceCommandsTest, PicturesForEveryPaletteImage) {
  const int images[] = {kImageUndo, kImageUndoToggled, kImagePen, kImagePenSelected, kImageEraser,
                        kImageEraserSelected, kImageColour, kImageColourReversed, kImageLine, kImageLineSelected,
                        kImageRectangle, kImageRectangleSelected};
  std::set<std::vector<uint32_t>> distinct;
  for (int image : images) {
    const auto picture = PaletteImage(image);
    ASSERT_TRUE(picture) << image;
    ASSERT_EQ(picture->width(), kPaletteImageSize);
    ASSERT_EQ(picture->height(), kPaletteImageSize);
    distinct.insert(std::vector<uint32_t>(picture->pixels(), picture->pixels() + kPaletteImageSize * kPaletteImageSize));
  }
  EXPECT_EQ(distinct.size(), std::size(images));
  EXPECT_FALSE(PaletteImage(0));
  EXPECT_FALSE(PaletteImage(kWindowIconId));
  // The colour button shows the drawing colour in front.
  EXPECT_EQ(PaletteImage(kImageColour)->At(8, 8), kBlack);
  EXPECT_EQ(PaletteImage(kImageColourReversed)->At(8, 8), kWhite);
  EXPECT_EQ(PaletteImage(kImageRectangle)->At(13, 13), kBlack);
  // The toggled undo arrow is the other mirrored, face and all but the face's edges.
  const auto undo = PaletteImage(kImageUndo), toggled = PaletteImage(kImageUndoToggled);
  EXPECT_EQ(undo->Count({2, 2, 26, 26}, Rgb{0, 0, 128}), toggled->Count({2, 2, 26, 26}, Rgb{128, 0, 0}));
  EXPECT_GT(undo->Count({2, 2, 26, 26}, Rgb{0, 0, 128}), 40);
  for (int size : {16, 32}) {
    const RasterCanvas icon = WindowIconPicture(size);
    EXPECT_EQ(icon.width(), size);
    EXPECT_GT(icon.Count({0, 0, size, size}, kBlack), 0);
  }
  EXPECT_EQ(AboutPicture().width(), kAboutPictureSize);
}

}  // namespace
}  // namespace pattern
