// Window tests on the offscreen platform: real mouse events through the window, then the file
// they give and the window they reopen in.
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest/QtTest>

#include <fstream>
#include <iterator>

#include "patterneditor/tests/editor_fakes.hpp"
#include "patterneditor/window/editor_window.hpp"
#include "patterneditor/window/tool_palette.hpp"
#include "platform/qt/message_pump.hpp"

using namespace pattern;
using pattern::window::EditorWindow;

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One editor window over scripted boxes and dialogs, shown and exposed.
struct Rig {
  explicit Rig(const std::filesystem::path& folder, std::filesystem::path program = {})
      : window(window::WindowOptions{EditorFolders{std::move(program), folder, folder}, &messages, &dialogs}) {
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window);
  }
  QWindow* handle() { return window.windowHandle(); }
  // A client point as a point of the top-level window, where the platform delivers it.
  QPoint InWindow(Point p) { return window.canvas()->mapTo(&window, QPoint(p.x, p.y)); }
  Point Cell(int c, int r) {
    const Point g = window.editor_layout().GridOrigin();
    return {g.x + 20 * c + 10, g.y + 20 * r + 10};
  }
  Point Slot(int k) {
    const Point s = window.editor_layout().SlotOrigin();
    return {s.x + 82 * (k % 5) + 35, s.y + 72 * (k / 5) + 30};
  }
  void Click(Point p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseClick(handle(), b, {}, InWindow(p)); }
  void Drag(Point from, Point to, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(handle(), b, {}, InWindow(from));
    const Point mid{(from.x + to.x) / 2, (from.y + to.y) / 2};
    QTest::mouseMove(handle(), InWindow(mid));
    QTest::mouseMove(handle(), InWindow(to));
    QTest::mouseRelease(handle(), b, {}, InWindow(to));
  }
  void Tool(int control) { QTest::mouseClick(window.tool_palette()->button(control), Qt::LeftButton); }
  void Press(int id) { QTest::mouseClick(window.button(id), Qt::LeftButton); }
  QRgb Pixel(Point p) { return window.canvas()->grab().toImage().pixel(p.x, p.y); }

  platform::ScriptedMessageBox messages;
  testing::ScriptedDialogs dialogs;
  EditorWindow window;
  bool exposed = false;
};

}  // namespace

class EditorWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { loop_ = std::make_unique<platform::qt::QtMessageLoop>(); }
  void cleanupTestCase() { loop_.reset(); }
  void drawRecordSaveAndReopen();
  void captionControlsAndTooltips();
  void paletteFollowsTheWindow();
  void keyboardFilter();
  void closingAsksToSave();
  void aboutBoxVersion();
  void paletteUndoRedrawsTheGrid();

 private:
  std::unique_ptr<platform::qt::QtMessageLoop> loop_;  // as zolpose's main makes it
  QTemporaryDir temp_;
  std::filesystem::path Folder() const { return temp_.path().toStdString(); }
};

void EditorWindowTest::drawRecordSaveAndReopen() {
  const auto path = Folder() / "drawn.chr";
  {
    Rig rig(Folder());
    QVERIFY(rig.exposed);
    rig.Click(rig.Cell(0, 0));  // pen, left button: on
    rig.Tool(kPaletteLine);
    QCOMPARE(rig.window.tool_palette()->image(kPaletteLine), kImageLineSelected);
    QCOMPARE(rig.window.tool_palette()->image(kPalettePen), kImagePen);
    rig.Drag(rig.Cell(0, 5), rig.Cell(6, 5));  // the whole bottom row
    for (int c = 0; c < kColumns; ++c) QCOMPARE(int(rig.window.editor().tools().edit_grid()[CellIndex(c, 5)]), 1);
    QCOMPARE(QColor(rig.Pixel(rig.Cell(4, 5))), QColor(Qt::black));
    rig.Click(rig.Slot(0));
    rig.Press(kIdRecord);

    // Clear everything with a right-button rectangle, put one cell and record into slot 2.
    rig.Tool(kPaletteRectangle);
    rig.Drag(rig.Cell(0, 0), rig.Cell(6, 5), Qt::RightButton);
    QCOMPARE(rig.window.editor().tools().edit_grid(), CellGrid{});
    rig.Tool(kPalettePen);
    rig.Click(rig.Cell(3, 2));
    rig.Click(rig.Slot(2));
    rig.Press(kIdRecord);
    QCOMPARE(rig.window.editor().slots().selected(), uint8_t{2});

    // The thumbnails show on screen: slot 0's bottom row, slot 2's single cell.
    const Rect box0 = SlotBox(rig.window.editor_layout().SlotOrigin(), 0);
    const Rect box2 = SlotBox(rig.window.editor_layout().SlotOrigin(), 2);
    QCOMPARE(QColor(rig.Pixel({box0.left + 65, box0.top + 55})), QColor(Qt::black));
    QCOMPARE(QColor(rig.Pixel({box2.left + 35, box2.top + 25})), QColor(Qt::black));
    QCOMPARE(QColor(rig.Pixel({box2.left + 35, box2.top + 35})), QColor(Qt::white));
    QCOMPARE(QColor(rig.Pixel({box2.left - 2, box2.top + 10})), QColor(0, 48, 242));
    if (const QByteArray shot = qgetenv("ZOLPOSE_SCREENSHOT"); !shot.isEmpty()) {
      rig.window.grab().save(QString::fromLocal8Bit(shot));
      rig.window.tool_palette()->grab().save(QString::fromLocal8Bit(shot) + ".palette.png");
    }

    rig.dialogs.Pick(path);
    rig.window.action(kCommandSaveAs)->trigger();
    QCOMPARE(rig.window.windowTitle(), QString("Motivo - [ drawn.chr ]"));
  }

  std::vector<uint8_t> expected(kPatternFileSize, 0);
  expected[0] = 3;
  for (size_t b = 0; b < 7; ++b) expected[8 + b] = 0x01;  // row 5 of every column
  expected[8 + 3] = 0x11;                                 // and column 0, row 0
  expected[24 + 0] = 0x40;                                // frame 2: column 3, row 2
  QCOMPARE(ReadAll(path), expected);

  Rig again(Folder());
  QVERIFY(again.exposed);
  again.dialogs.Pick(path);
  again.window.action(kCommandOpen)->trigger();
  QCOMPARE(again.window.windowTitle(), QString("Motivo - [ drawn.chr ]"));
  const FrameSlots& slots = again.window.editor().slots();
  for (int k = 0; k < kMaxFrames; ++k) QCOMPARE(slots.non_empty(k), k == 0 || k == 2);
  QVERIFY(!slots.AnyModified());
  QCOMPARE(int(slots.grid(2)[CellIndex(3, 2)]), 1);
  const Rect box0 = SlotBox(again.window.editor_layout().SlotOrigin(), 0);
  QCOMPARE(QColor(again.Pixel({box0.left + 5, box0.top + 5})), QColor(Qt::black));
  QCOMPARE(QColor(again.Pixel({box0.left + 15, box0.top + 5})), QColor(Qt::white));

  // Redo brings a slot back into the edit grid; Save And Exit with nothing changed just closes.
  again.Click(again.Slot(0));
  again.Press(kIdRedo);
  QCOMPARE(again.window.editor().tools().edit_grid(), slots.grid(0));
  again.Press(kIdSaveAndExit);
  QVERIFY(!again.window.isVisible());
  QVERIFY(again.messages.shown().empty());
  QCOMPARE(ReadAll(path), expected);
}

void EditorWindowTest::captionControlsAndTooltips() {
  Rig rig(Folder());
  QCOMPARE(rig.window.windowTitle(), QString("Motivo"));
  QCOMPARE(rig.window.button(kIdSaveAndExit)->text(), QString("Save And Exit"));
  QCOMPARE(rig.window.button(kIdExit)->toolTip(), QString("Quits Motivo without saving the pattern you are editing."));
  QCOMPARE(rig.window.button(kIdPreview)->toolTip(), QString("Tests the operation of a user pattern."));
  QCOMPARE(rig.window.tool_palette()->button(kPaletteUndo)->toolTip(), QString("Undoes the last editing operation."));
  QCOMPARE(rig.window.tool_palette()->button(kPaletteRectangle)->toolTip(), QString("Rectangle (filled)"));
  QCOMPARE(rig.window.action(kCommandSaveAs)->text(), QString("Save As(&A)"));
  QVERIFY(rig.window.action(kCommandUndo)->shortcut().isEmpty());
  // Buttons sit where the dialog units put them.
  const Rect r = ControlRect(*FindControl(kIdRecord), rig.window.editor_layout().base);
  QCOMPARE(rig.window.button(kIdRecord)->geometry(), QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  QCOMPARE(rig.window.canvas()->size(),
           QSize(rig.window.editor_layout().client_width, rig.window.editor_layout().client_height));

  // The palette opens with the initial images, and Undo from the menu toggles its image.
  QCOMPARE(rig.window.tool_palette()->image(kPalettePen), kImagePenSelected);
  QCOMPARE(rig.window.tool_palette()->image(kPaletteColour), kImageColour);
  rig.window.action(kCommandUndo)->trigger();
  QCOMPARE(rig.window.tool_palette()->image(kPaletteUndo), kImageUndoToggled);
  QVERIFY(!rig.window.tool_palette()->button(kPaletteUndo)->icon().isNull());
}

void EditorWindowTest::paletteFollowsTheWindow() {
  Rig rig(Folder());
  window::ToolPalette* palette = rig.window.tool_palette();
  QVERIFY(palette != nullptr);
  QVERIFY(palette->isVisible());
  QCOMPARE(palette->pos(), rig.window.frameGeometry().topLeft() + QPoint(5, 40));
  // The editor's own window: a window manager keeps it above the editor.
  QVERIFY(palette->windowHandle() != nullptr);
  QCOMPARE(palette->windowHandle()->transientParent(), rig.window.windowHandle());
  const QPoint before = palette->pos();
  rig.window.move(rig.window.pos() + QPoint(30, 20));
  QTRY_COMPARE(palette->pos(), before + QPoint(30, 20));
}

void EditorWindowTest::keyboardFilter() {
  Rig rig(Folder());
  QTest::keyClick(rig.window.canvas(), Qt::Key_Escape);
  QTest::keyClick(&rig.window, Qt::Key_Escape);
  QTest::keyClick(rig.window.canvas(), Qt::Key_Return);
  QVERIFY(rig.window.isVisible());

  rig.Click(rig.Cell(2, 2));
  rig.Click(rig.Slot(0));
  rig.Press(kIdRecord);
  rig.window.button(kIdPreview)->setFocus();
  QTest::keyClick(rig.window.button(kIdPreview), Qt::Key_Return);
  QVERIFY(rig.window.editor().preview().running());
  QTest::keyClick(rig.window.button(kIdPreview), Qt::Key_Escape);
  QVERIFY(rig.window.isVisible());
  // The animation runs on the window's own timer.
  QTRY_VERIFY(rig.window.editor().preview().frame_index() == 0 && rig.window.editor().preview().timer_id() != 0);
  const Point cell = [&] {
    const Rect sq = CellSquare(rig.window.editor_layout().PreviewOrigin(), 2, 2);
    return Point{sq.left + 5, sq.top + 5};
  }();
  QTRY_COMPARE(QColor(rig.Pixel(cell)), QColor(Qt::black));
  rig.Press(kIdStop);
  QVERIFY(!rig.window.editor().preview().running());
  rig.messages.Answer(platform::MessageAnswer::No);
}

void EditorWindowTest::closingAsksToSave() {
  Rig rig(Folder());
  rig.Click(rig.Cell(1, 1));
  rig.Click(rig.Slot(4));
  rig.Press(kIdRecord);
  rig.messages.Answer(platform::MessageAnswer::Cancel);
  rig.window.close();
  QVERIFY(rig.window.isVisible());
  rig.messages.Answer(platform::MessageAnswer::Yes);
  rig.dialogs.Cancel();
  rig.Press(kIdExit);
  QVERIFY(rig.window.isVisible());
  QCOMPARE(rig.dialogs.requests.size(), size_t{1});
  rig.messages.Answer(platform::MessageAnswer::No);
  rig.window.close();
  QVERIFY(!rig.window.isVisible());
  QCOMPARE(rig.messages.shown().size(), size_t{3});
  QCOMPARE(QString::fromStdString(rig.messages.shown()[0].caption), QString("Confirmation  Messages"));
  QTRY_VERIFY(rig.window.tool_palette() == nullptr);
}

void EditorWindowTest::aboutBoxVersion() {
  auto about_text = [](Rig& rig) {
    QString version, name, label;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      if (auto* v = box->findChild<QLabel*>("version")) version = v->text();
      if (auto* n = box->findChild<QLabel*>("name")) name = n->text();
      if (auto* l = box->findChild<QLabel*>("label")) label = l->text();
      if (const QByteArray shot = qgetenv("ZOLPOSE_SCREENSHOT"); !shot.isEmpty())
        box->grab().save(QString::fromLocal8Bit(shot) + ".about.png");
      QTest::mouseClick(box->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    rig.window.action(kCommandAbout)->trigger();
    return QStringList{name, label, version};
  };
  Rig installed(Folder(), ZOLPOSE_DIR);
  QCOMPARE(about_text(installed), (QStringList{"Motivo", "Version", ZOLARIA_VERSION}));
  Rig elsewhere(Folder(), Folder());
  QCOMPARE(about_text(elsewhere), (QStringList{"Motivo", "Version", "---"}));
}

namespace {

// Counts the paint events a widget gets: grabbing it would repaint it and hide a missing redraw.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

void EditorWindowTest::paletteUndoRedrawsTheGrid() {
  Rig rig(Folder());
  QVERIFY(rig.exposed);
  rig.Click(rig.Cell(2, 2));
  QVERIFY(rig.window.editor().tools().edit_grid()[CellIndex(2, 2)] != 0);
  PaintCounter counter(rig.window.canvas());
  QTest::qWait(50);  // let whatever the click started settle
  const int before = counter.paints;
  rig.Tool(kPaletteUndo);
  QCOMPARE(rig.window.editor().tools().edit_grid()[CellIndex(2, 2)], uint8_t{0});
  QTRY_VERIFY_WITH_TIMEOUT(counter.paints > before, 2000);
}

QTEST_MAIN(EditorWindowTest)
#include "editor_window_test.moc"
