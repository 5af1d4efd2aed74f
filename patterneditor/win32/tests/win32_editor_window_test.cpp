// zolpose.exe's window under Wine on Xvfb: the real window, driven by posted mouse, key and menu
// messages as the system's input gives them; what it draws read back from the screen, the file it
// saves read back by the core's own reader.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <string>

#include "patterneditor/win32/win32_editor_window.hpp"

#include "patterneditor/core/pattern_file.hpp"
#include "patterneditor/core/pattern_text.hpp"
#include "patterneditor/tests/editor_fakes.hpp"
#include "platform/file_version.hpp"

namespace {

using namespace pattern;
using pattern::win32::Win32EditorWindow;

constexpr UINT kMouseMove = 0x0200, kLeftDown = 0x0201, kLeftUp = 0x0202, kRightDown = 0x0204, kRightUp = 0x0205;
constexpr UINT kTooltipCount = platform::WM_USER + 13;  // TTM_GETTOOLCOUNT

std::filesystem::path ProgramFolder() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

std::string Text(HWND window) {
  char text[512] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

// What the thread's queue holds, dispatched, until nothing more comes.
void Pump() {
  for (int round = 0; round < 3; ++round) {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    ::Sleep(1);
  }
}

// Pumps until `done` holds or a generous while has passed (a slow machine only waits longer).
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pump();
    ::Sleep(5);
  }
  return true;
}

// A thread timer that runs `step` inside whatever modal loop is running (a dialog's) until it
// says it is done.
std::function<bool()> g_step;
void CALLBACK StepTimer(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_step && g_step()) {
    g_step = nullptr;
    ::KillTimer(nullptr, id);
  }
}
void WhileModal(std::function<bool()> step) {
  g_step = std::move(step);
  ::SetTimer(nullptr, 0, 50, &StepTimer);
}

Rgb ScreenPixel(HWND window, Point p) {
  ::UpdateWindow(window);
  HDC dc = ::GetDC(window);
  const COLORREF c = ::GetPixel(dc, p.x, p.y);
  ::ReleaseDC(window, dc);
  return {GetRValue(c), GetGValue(c), GetBValue(c)};
}

struct TempFolder {
  TempFolder() {
    path = std::filesystem::temp_directory_path() / ("zolpose-win32-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                     std::to_string(++count));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
  static inline int count = 0;
};

// One editor window over scripted boxes and (unless told otherwise) scripted file dialogs, shown.
struct Rig {
  explicit Rig(const std::filesystem::path& folder, std::filesystem::path program = ProgramFolder(),
               bool system_dialogs = false)
      : window(pattern::win32::Win32WindowOptions{EditorFolders{std::move(program), folder, folder}, &messages,
                                                  system_dialogs ? nullptr : &dialogs}) {
    window.Show();
    Pump();
  }
  HWND hwnd() const { return window.window(); }
  Point Cell(int c, int r) const {
    const Point g = window.editor_layout().GridOrigin();
    return {g.x + 20 * c + 10, g.y + 20 * r + 10};
  }
  Point Slot(int k) const {
    const Point s = window.editor_layout().SlotOrigin();
    return {s.x + 82 * (k % 5) + 35, s.y + 72 * (k / 5) + 30};
  }
  static LPARAM At(Point p) { return MAKELPARAM(p.x, p.y); }
  void Click(Point p, bool right = false) {
    ::PostMessageA(hwnd(), right ? kRightDown : kLeftDown, right ? MK_RBUTTON : MK_LBUTTON, At(p));
    ::PostMessageA(hwnd(), right ? kRightUp : kLeftUp, 0, At(p));
    Pump();
  }
  void Drag(Point from, Point to, bool right = false) {
    const WPARAM held = right ? MK_RBUTTON : MK_LBUTTON;
    ::PostMessageA(hwnd(), right ? kRightDown : kLeftDown, held, At(from));
    ::PostMessageA(hwnd(), kMouseMove, held, At({(from.x + to.x) / 2, (from.y + to.y) / 2}));
    ::PostMessageA(hwnd(), kMouseMove, held, At(to));
    ::PostMessageA(hwnd(), right ? kRightUp : kLeftUp, 0, At(to));
    Pump();
  }
  // A click on a child button, as the system's input gives it to the button.
  static void Press(HWND button) {
    ASSERT_NE(button, nullptr);
    ::PostMessageA(button, kLeftDown, MK_LBUTTON, MAKELPARAM(4, 4));
    ::PostMessageA(button, kLeftUp, 0, MAKELPARAM(4, 4));
    Pump();
  }
  void Press(int id) { Press(window.button(id)); }
  void Tool(int control) { Press(window.palette_button(control)); }
  void Command(int command) {
    ::PostMessageA(hwnd(), platform::WM_COMMAND, static_cast<WPARAM>(command), 0);
    Pump();
  }
  const CellGrid& Grid() { return window.editor().tools().edit_grid(); }

  platform::ScriptedMessageBox messages;
  pattern::testing::ScriptedDialogs dialogs;
  platform::win32::Win32MessageLoop loop;
  Win32EditorWindow window;
};

class Win32EditorWindowTest : public ::testing::Test {
 protected:
  TempFolder temp;
};

TEST_F(Win32EditorWindowTest, EveryToolDrawsOnScreenTheFramesAreRecordedPlayedSavedAndOpenedAgain) {
  const auto path = temp.path / "drawn.chr";
  CellGrid expected{};
  {
    Rig rig(temp.path);
    ASSERT_TRUE(::IsWindowVisible(rig.hwnd()));
    EXPECT_EQ(Text(rig.hwnd()), "Motivo");

    // Pen: the left button draws, the right button clears.
    rig.Click(rig.Cell(0, 0));
    EXPECT_EQ(rig.Grid()[CellIndex(0, 0)], 1);
    EXPECT_EQ(ScreenPixel(rig.hwnd(), rig.Cell(0, 0)), kBlack);
    rig.Click(rig.Cell(0, 0), true);
    EXPECT_EQ(rig.Grid()[CellIndex(0, 0)], 0);
    EXPECT_EQ(ScreenPixel(rig.hwnd(), rig.Cell(0, 0)), kWhite);
    rig.Click(rig.Cell(0, 0));

    // Line across the bottom row, through the palette's button.
    rig.Tool(kPaletteLine);
    EXPECT_EQ(rig.window.editor().tools().tool(), kToolLine);
    EXPECT_EQ(rig.window.palette_image(kPaletteLine), kImageLineSelected);
    EXPECT_EQ(rig.window.palette_image(kPalettePen), kImagePen);
    rig.Drag(rig.Cell(0, 5), rig.Cell(6, 5));
    for (int c = 0; c < kColumns; ++c) EXPECT_EQ(rig.Grid()[CellIndex(c, 5)], 1) << c;
    EXPECT_EQ(ScreenPixel(rig.hwnd(), rig.Cell(4, 5)), kBlack);

    // Eraser takes one cell out of it.
    rig.Tool(kPaletteEraser);
    rig.Click(rig.Cell(3, 5));
    EXPECT_EQ(rig.Grid()[CellIndex(3, 5)], 0);
    EXPECT_EQ(ScreenPixel(rig.hwnd(), rig.Cell(3, 5)), kWhite);

    // A filled rectangle of four cells.
    rig.Tool(kPaletteRectangle);
    rig.Drag(rig.Cell(1, 1), rig.Cell(2, 2));
    for (const Cell cell : {Cell{1, 1}, Cell{2, 1}, Cell{1, 2}, Cell{2, 2}})
      EXPECT_EQ(rig.Grid()[CellIndex(cell.column, cell.row)], 1) << cell.column << "," << cell.row;

    // Colours reversed: the pen's left button clears.
    rig.Tool(kPaletteColour);
    EXPECT_EQ(rig.window.palette_image(kPaletteColour), kImageColourReversed);
    rig.Tool(kPalettePen);
    rig.Click(rig.Cell(1, 1));
    EXPECT_EQ(rig.Grid()[CellIndex(1, 1)], 0);
    rig.Tool(kPaletteColour);
    EXPECT_EQ(rig.window.palette_image(kPaletteColour), kImageColour);
    expected = rig.Grid();
    EXPECT_EQ(FramesToText(std::vector<CellGrid>{expected}),
              "#......\n"
              "..#....\n"
              ".##....\n"
              ".......\n"
              ".......\n"
              "###.###\n");

    // Slot 0 by the Record button; slot 2 by Enter on it. Escape and Enter on the window do nothing.
    rig.Click(rig.Slot(0));
    rig.Press(kIdRecord);
    EXPECT_TRUE(rig.window.editor().slots().non_empty(0));
    const Rect box0 = SlotBox(rig.window.editor_layout().SlotOrigin(), 0);
    EXPECT_EQ(ScreenPixel(rig.hwnd(), {box0.left + 5, box0.top + 5}), kBlack);  // its cell (0, 0)
    EXPECT_EQ(ScreenPixel(rig.hwnd(), {box0.left + 15, box0.top + 5}), kWhite);
    rig.Click(rig.Slot(2));
    const Rect box2 = SlotBox(rig.window.editor_layout().SlotOrigin(), 2);
    EXPECT_EQ(ScreenPixel(rig.hwnd(), {box2.left - 2, box2.top + 10}), kHighlightBlue);
    ::PostMessageA(rig.hwnd(), platform::WM_KEYDOWN, platform::VK_ESCAPE, 0);
    ::PostMessageA(rig.hwnd(), platform::WM_KEYDOWN, platform::VK_RETURN, 0);
    Pump();
    EXPECT_FALSE(rig.window.editor().slots().non_empty(2));
    EXPECT_TRUE(::IsWindowVisible(rig.hwnd()));
    ::PostMessageA(rig.window.button(kIdRecord), platform::WM_KEYDOWN, platform::VK_RETURN, 0);
    Pump();
    EXPECT_TRUE(rig.window.editor().slots().non_empty(2));
    EXPECT_EQ(rig.window.editor().slots().CountFrames(), 3);

    // Preview plays on the platform's timer until Stop.
    rig.Press(kIdPreview);
    EXPECT_TRUE(rig.window.editor().preview().running());
    const Point preview = rig.window.editor_layout().PreviewOrigin();
    const Point preview_cell{preview.x + 10, preview.y + 10};
    EXPECT_TRUE(PumpUntil([&] { return rig.window.editor().preview().frame_index() == 1; }));
    EXPECT_EQ(ScreenPixel(rig.hwnd(), preview_cell), kBlack);  // frame 0 shows its cell (0, 0)
    EXPECT_TRUE(PumpUntil([&] { return rig.window.editor().preview().frame_index() == 2; }));
    EXPECT_EQ(ScreenPixel(rig.hwnd(), preview_cell), kWhite);  // frame 1 is empty
    rig.Press(kIdStop);
    EXPECT_FALSE(rig.window.editor().preview().running());

    rig.dialogs.Pick(path);
    rig.Command(kCommandSaveAs);
    EXPECT_EQ(Text(rig.hwnd()), "Motivo - [ drawn.chr ]");
    EXPECT_TRUE(rig.messages.shown().empty());
  }

  PatternFileImage image{};
  ASSERT_EQ(LoadPatternImage(path, image), ImageLoad::Loaded);
  ASSERT_TRUE(FrameCountValid(image));
  const std::vector<CellGrid> frames = FramesFromImage(image);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], expected);
  EXPECT_EQ(frames[1], CellGrid{});
  EXPECT_EQ(frames[2], expected);

  Rig again(temp.path);
  again.dialogs.Pick(path);
  again.Command(kCommandOpen);
  EXPECT_EQ(Text(again.hwnd()), "Motivo - [ drawn.chr ]");
  const FrameSlots& slots = again.window.editor().slots();
  for (int k = 0; k < kMaxFrames; ++k) EXPECT_EQ(slots.non_empty(k), k == 0 || k == 2) << k;
  EXPECT_FALSE(slots.AnyModified());
  const Rect box2 = SlotBox(again.window.editor_layout().SlotOrigin(), 2);
  EXPECT_EQ(ScreenPixel(again.hwnd(), {box2.left + 5, box2.top + 55}), kBlack);  // its cell (0, 5)
  // Redo brings slot 0 back; Save And Exit with nothing changed closes without a word.
  again.Click(again.Slot(0));
  again.Press(kIdRedo);
  EXPECT_EQ(again.Grid(), expected);
  again.Press(kIdSaveAndExit);
  EXPECT_TRUE(again.window.closed());
  EXPECT_FALSE(::IsWindowVisible(again.hwnd()));
  EXPECT_EQ(again.window.palette(), nullptr);
  EXPECT_TRUE(again.messages.shown().empty());
}

TEST_F(Win32EditorWindowTest, MenuControlsPaletteAndTooltipsAsTheLayoutGivesThem) {
  Rig rig(temp.path);
  HMENU bar = ::GetMenu(rig.hwnd());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(::GetMenuItemCount(bar), 3);
  char text[64] = {};
  ::GetMenuStringA(bar, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "File(&F)");
  ::GetMenuStringA(bar, 2, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "Help(&H)");
  HMENU file = ::GetSubMenu(bar, 0);
  ASSERT_EQ(::GetMenuItemCount(file), 6);
  EXPECT_EQ(::GetMenuItemID(file, 3), static_cast<UINT>(kCommandSaveAs));
  ::GetMenuStringA(file, 3, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "Save As(&A)");
  EXPECT_EQ(::GetMenuState(file, 4, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(::GetMenuItemID(::GetSubMenu(bar, 1), 0), static_cast<UINT>(kCommandUndo));
  // Opening a menu greys the system menu's Maximize, Move and Size.
  HMENU system = ::GetSystemMenu(rig.hwnd(), FALSE);
  ASSERT_NE(system, nullptr);
  ::SendMessageA(rig.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
  for (UINT item : {SC_MAXIMIZE, SC_MOVE, SC_SIZE})
    EXPECT_TRUE(::GetMenuState(system, item, MF_BYCOMMAND) & MF_GRAYED) << item;
  // Its icon, also for a drag of the minimised window.
  const LRESULT icon = ::SendMessageA(rig.hwnd(), WM_GETICON, ICON_BIG, 0);
  EXPECT_NE(icon, 0);
  EXPECT_EQ(::SendMessageA(rig.hwnd(), WM_QUERYDRAGICON, 0, 0), icon);

  // The client area and the buttons where the dialog units put them.
  RECT client;
  ::GetClientRect(rig.hwnd(), &client);
  EXPECT_EQ(client.right, rig.window.editor_layout().client_width);
  EXPECT_EQ(client.bottom, rig.window.editor_layout().client_height);
  for (const ControlTemplate& control : kEditorControls) {
    if (control.kind != ControlKind::PushButton) continue;
    HWND b = rig.window.button(control.id);
    ASSERT_NE(b, nullptr) << control.text;
    EXPECT_EQ(Text(b), control.text);
    RECT r;
    ::GetWindowRect(b, &r);
    ::MapWindowPoints(nullptr, rig.hwnd(), reinterpret_cast<POINT*>(&r), 2);
    const Rect expected = ControlRect(control, rig.window.editor_layout().base);
    EXPECT_EQ((Rect{r.left, r.top, r.right, r.bottom}), expected) << control.text;
  }
  // Seven buttons of the window and six of the palette have tooltips.
  EXPECT_EQ(::SendMessageA(rig.window.tooltips(), kTooltipCount, 0, 0), 13);

  // The palette: beside the window, following it, its images loaded and changed by the menu's Undo.
  ASSERT_NE(rig.window.palette(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(rig.window.palette()));
  RECT editor, palette;
  ::GetWindowRect(rig.hwnd(), &editor);
  ::GetWindowRect(rig.window.palette(), &palette);
  EXPECT_EQ(palette.left, editor.left + kPaletteOffset.x);
  EXPECT_EQ(palette.top, editor.top + kPaletteOffset.y);
  ::SetWindowPos(rig.hwnd(), nullptr, editor.left + 30, editor.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump();
  RECT moved;
  ::GetWindowRect(rig.window.palette(), &moved);
  EXPECT_EQ(moved.left, palette.left + 30);
  EXPECT_EQ(moved.top, palette.top + 20);
  EXPECT_EQ(rig.window.palette_image(kPalettePen), kImagePenSelected);
  EXPECT_EQ(rig.window.palette_image(kPaletteUndo), kImageUndo);
  EXPECT_NE(::SendMessageA(rig.window.palette_button(kPaletteUndo), BM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  rig.Command(kCommandUndo);
  EXPECT_EQ(rig.window.palette_image(kPaletteUndo), kImageUndoToggled);
  EXPECT_TRUE(rig.window.editor().tools().undone());
}

TEST_F(Win32EditorWindowTest, ClosingAndNewAskToSaveAndCancelKeepsTheWindow) {
  Rig rig(temp.path);
  rig.Click(rig.Cell(2, 2));
  rig.Click(rig.Slot(4));
  rig.Press(kIdRecord);
  rig.messages.Answer(platform::MessageAnswer::Cancel);
  ::PostMessageA(rig.hwnd(), WM_CLOSE, 0, 0);
  Pump();
  ASSERT_EQ(rig.messages.shown().size(), 1u);
  EXPECT_EQ(rig.messages.shown()[0].caption, "Confirmation  Messages");
  EXPECT_FALSE(rig.window.closed());
  EXPECT_TRUE(::IsWindowVisible(rig.hwnd()));
  // New after No: the slots go, the caption is the program's again.
  const Rect box4 = SlotBox(rig.window.editor_layout().SlotOrigin(), 4);
  const Point thumbnail_cell{box4.left + 25, box4.top + 25};  // its cell (2, 2)
  EXPECT_EQ(ScreenPixel(rig.hwnd(), thumbnail_cell), kBlack);
  rig.messages.Answer(platform::MessageAnswer::No);
  rig.Command(kCommandNew);
  ASSERT_EQ(rig.messages.shown().size(), 2u);
  EXPECT_FALSE(rig.window.editor().slots().non_empty(4));
  EXPECT_EQ(Text(rig.hwnd()), "Motivo");
  EXPECT_EQ(ScreenPixel(rig.hwnd(), thumbnail_cell), kWhite);
  // Nothing left to save: Exit closes without asking.
  rig.Press(kIdExit);
  EXPECT_EQ(rig.messages.shown().size(), 2u);
  EXPECT_TRUE(rig.window.closed());
  EXPECT_FALSE(::IsWindowVisible(rig.hwnd()));
  EXPECT_FALSE(std::filesystem::exists(temp.path / "drawn.chr"));
}

TEST_F(Win32EditorWindowTest, TheSystemsSaveDialogAnsweredWritesTheChosenFile) {
  Rig rig(temp.path, ProgramFolder(), true);
  rig.Click(rig.Cell(6, 0));
  rig.Click(rig.Slot(0));
  rig.Press(kIdRecord);
  const auto path = temp.path / "typed.chr";
  bool answered = false;
  WhileModal([&] {
    HWND dialog = ::GetLastActivePopup(rig.hwnd());
    if (dialog == rig.hwnd() || dialog == nullptr || Text(dialog).empty()) return false;
    // The name without its extension: the dialog adds ".chr".
    const std::string name = (temp.path / "typed").string();
    for (int id : {1148 /* cmb13 */, 1152 /* edt1 */})
      if (HWND edit = ::GetDlgItem(dialog, id)) ::SetWindowTextA(edit, name.c_str());
    ::PostMessageA(dialog, platform::WM_COMMAND, platform::IDOK, 0);
    answered = true;
    return true;
  });
  rig.Command(kCommandSaveAs);
  EXPECT_TRUE(answered);
  EXPECT_EQ(Text(rig.hwnd()), "Motivo - [ typed.chr ]");
  PatternFileImage image{};
  ASSERT_EQ(LoadPatternImage(path, image), ImageLoad::Loaded);
  const auto frames = FramesFromImage(image);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][CellIndex(6, 0)], 1);
}

// The about box of the window, read while it runs and closed with its OK button.
struct AboutTexts {
  std::string caption, name, label, version;
};
AboutTexts ReadAboutBox(Rig& rig) {
  AboutTexts seen;
  WhileModal([&] {
    HWND about = ::FindWindowA("#32770", "About");
    if (about == nullptr) return false;
    seen.caption = Text(about);
    seen.name = Text(::GetDlgItem(about, pattern::win32::kAboutNameControl));
    seen.label = Text(::GetDlgItem(about, pattern::win32::kAboutLabelControl));
    seen.version = Text(::GetDlgItem(about, pattern::win32::kAboutVersionControl));
    Rig::Press(::GetDlgItem(about, platform::IDOK));
    return true;
  });
  rig.Command(kCommandAbout);
  return seen;
}

TEST_F(Win32EditorWindowTest, TheAboutBoxShowsTheVersionResourceOfZolposeExe) {
  const auto program = ProgramFolder() / "zolpose.exe";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const auto resource = platform::ReadFileVersion(program);
  ASSERT_TRUE(resource);
  EXPECT_EQ(*resource, ZOLARIA_VERSION);
  {
    Rig rig(temp.path);
    const AboutTexts seen = ReadAboutBox(rig);
    EXPECT_EQ(seen.caption, "About");
    EXPECT_EQ(seen.name, "Motivo");
    EXPECT_EQ(seen.label, "Version");
    EXPECT_EQ(seen.version, *resource);
    EXPECT_EQ(::FindWindowA("#32770", "About"), nullptr) << "OK closed it";
    EXPECT_FALSE(rig.window.closed());
  }
  // A program folder without zolpose.exe: no version to show.
  Rig elsewhere(temp.path, temp.path);
  EXPECT_EQ(ReadAboutBox(elsewhere).version, "---");
}

}  // namespace
