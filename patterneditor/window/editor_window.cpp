#include "patterneditor/window/editor_window.hpp"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/window/about_box.hpp"
#include "patterneditor/window/pictures.hpp"
#include "patterneditor/window/tool_palette.hpp"
#include "platform/qt/qt_ports.hpp"

namespace pattern::window {

// The client area: shows the canvas the core draws on and hands the mouse to the core.
class EditorCanvas final : public QWidget {
 public:
  EditorCanvas(EditorWindow& owner, const RasterCanvas& raster)
      : QWidget(&owner), owner_(owner), raster_(raster) {
    setObjectName("editorCanvas");
    setFixedSize(raster.width(), raster.height());
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QImage image(reinterpret_cast<const uchar*>(raster_.pixels()), raster_.width(), raster_.height(),
                       raster_.width() * 4, QImage::Format_RGB32);
    QPainter(this).drawImage(0, 0, image);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    owner_.editor().ButtonDown(event->button() == Qt::LeftButton ? MouseButton::Left : MouseButton::Right,
                               Client(event));
    owner_.Refresh();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    uint32_t flags = 0;
    if (event->buttons() & Qt::LeftButton) flags |= kMouseLeft;
    if (event->buttons() & Qt::RightButton) flags |= kMouseRight;
    if (event->buttons() & Qt::MiddleButton) flags |= kMouseMiddle;
    if (event->modifiers() & Qt::ShiftModifier) flags |= kMouseShift;
    if (event->modifiers() & Qt::ControlModifier) flags |= kMouseControl;
    owner_.editor().PointerMoved(Client(event), flags);
    owner_.Refresh();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    owner_.editor().ButtonUp();
    owner_.Refresh();
  }

 private:
  static Point Client(const QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    return {p.x(), p.y()};
  }
  EditorWindow& owner_;
  const RasterCanvas& raster_;
};

namespace {
DialogBaseUnits MeasureBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  return BaseUnitsFromFont(metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                           metrics.height());
}
// The editor's file dialogs over the platform's Qt dialogs.
class QtPatternDialogs final : public FileDialogPort {
 public:
  QtPatternDialogs(QWidget* parent, std::vector<std::filesystem::path> sidebar) : dialogs_(parent, std::move(sidebar)) {}
  std::optional<FileChoice> Choose(const FileDialogRequest& request) override {
    const auto chosen =
        dialogs_.Choose({request.save, request.filter, request.default_extension, request.start_folder});
    if (!chosen) return std::nullopt;
    return FileChoice{*chosen, chosen->filename().string()};
  }

 private:
  platform::qt::QtFileDialogs dialogs_;
};

}  // namespace

EditorWindow::EditorWindow(WindowOptions options) : QDialog(nullptr) {
  setObjectName("editorWindow");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(QFont("Arial", 9));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(kDialogGrey.r, kDialogGrey.g, kDialogGrey.b));
  setPalette(colours);
  setWindowIcon(WindowIcon());

  layout_ = ComputeEditorLayout(FitDrawingAreas(MeasureBaseUnits(font())));
  raster_ = std::make_unique<RasterCanvas>(layout_.client_width, layout_.client_height, kDialogGrey);
  platform::MessageBoxPort* messages = options.messages;
  if (messages == nullptr) {
    own_messages_ = std::make_unique<platform::qt::QtMessageBox>(this);
    messages = own_messages_.get();
  }
  FileDialogPort* dialogs = options.dialogs;
  if (dialogs == nullptr) {
    own_dialogs_ = std::make_unique<QtPatternDialogs>(
        this, std::vector<std::filesystem::path>{options.folders.open, options.folders.save});
    dialogs = own_dialogs_.get();
  }
  timer_window_ = std::make_unique<platform::MessageWindow>([this](const platform::Message& m) {
    if (m.message != platform::WM_TIMER) return;
    editor_->TimerTick();
    Refresh();
  });
  canvas_ = new EditorCanvas(*this, *raster_);
  editor_ = std::make_unique<Editor>(EditorPorts{*raster_, *this, *dialogs, *this, *messages}, options.folders);
  editor_->Show(layout_);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  box->setSizeConstraint(QLayout::SetFixedSize);
  box->addWidget(canvas_);
  BuildMenu();

  for (const ControlTemplate& control : kEditorControls) {
    const Rect r = ControlRect(control, layout_.base);
    const QRect geometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (control.kind == ControlKind::PushButton) {
      auto* b = new QPushButton(control.text, canvas_);
      b->setObjectName(QString("button%1").arg(control.id));
      b->setGeometry(geometry);
      b->setToolTip(control.tooltip);
      buttons_[control.id] = b;
      const int id = control.id;
      connect(b, &QPushButton::clicked, this, [this, id] { Run(id); });
    } else {
      auto* frame = new QFrame(canvas_);
      frame->setObjectName(QString("frame%1").arg(control.id));
      frame->setGeometry(geometry);
      frame->setFrameStyle(control.kind == ControlKind::SunkenFrame ? (QFrame::Panel | QFrame::Sunken)
                                                                 : (QFrame::Box | QFrame::Plain));
      frame->setAttribute(Qt::WA_TransparentForMouseEvents);
      if (control.kind == ControlKind::DisabledFrame) frame->setEnabled(false);
      QPalette black = frame->palette();
      black.setColor(QPalette::WindowText, Qt::black);
      black.setColor(QPalette::Disabled, QPalette::WindowText, Qt::black);
      frame->setPalette(black);
      frame->lower();
    }
  }
  qApp->installEventFilter(this);
}

EditorWindow::~EditorWindow() {
  qApp->removeEventFilter(this);
  delete palette_;
}

void EditorWindow::BuildMenu() {
  auto* bar = new QMenuBar(this);
  bar->setObjectName("menuBar");
  layout()->setMenuBar(bar);
  std::map<std::string_view, QMenu*> menus;
  for (const MenuItem& item : kEditorMenu) {
    QMenu*& menu = menus[item.menu];
    if (menu == nullptr) menu = bar->addMenu(item.menu);
    if (item.text == nullptr) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(item.text);
    actions_[item.command] = a;
    const int command = item.command;
    connect(a, &QAction::triggered, this, [this, command] {
      if (command == kCommandAbout) ShowAbout();
      else Run(command);
    });
  }
}

void EditorWindow::Run(int command) {
  RunWindowCommand(*editor_, command);
  Refresh();
}

void EditorWindow::Refresh() {
  if (canvas_ != nullptr) canvas_->update();
}

QWidget* EditorWindow::canvas() const { return canvas_; }

QPushButton* EditorWindow::button(int id) const {
  const auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

QAction* EditorWindow::action(int command) const {
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

void EditorWindow::ShowAbout() {
  AboutBox box(this, QString::fromStdString(editor_->AboutVersionText()),
               DialogToPixelsX(kAboutDialogWidth, layout_.base), DialogToPixelsY(kAboutDialogHeight, layout_.base));
  box.exec();
}

void EditorWindow::SetCaption(std::string_view caption) {
  setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

void EditorWindow::SetPaletteImage(int control, int image) {
  if (palette_ != nullptr) palette_->SetImage(control, image);
}

void EditorWindow::CaptureMouse() { canvas_->grabMouse(); }
void EditorWindow::ReleaseMouse() { canvas_->releaseMouse(); }

void EditorWindow::CloseEditor() {
  if (palette_ != nullptr) {
    palette_->hide();
    palette_->deleteLater();
    palette_ = nullptr;
  }
  QDialog::done(QDialog::Accepted);
}

uint32_t EditorWindow::StartTimer(uint32_t id, uint32_t period_ms) {
  return platform::SetTimer(timer_window_->handle(), id, period_ms) ? id : 0;
}

void EditorWindow::KillTimer(uint32_t id) { platform::KillTimer(timer_window_->handle(), id); }

void EditorWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  editor_->Show(layout_);
  editor_->Paint();
  Refresh();
  if (palette_ == nullptr) {
    palette_ = new ToolPalette(*editor_, DialogToPixelsX(kPaletteDialogWidth, layout_.base),
                               DialogToPixelsY(kPaletteDialogHeight, layout_.base), [this] { Refresh(); });
    palette_->setFont(font());
    editor_->tools().LoadPaletteImages();
    // A window of the editor's: the window manager keeps it above the editor.
    palette_->winId();
    winId();
    if (palette_->windowHandle() != nullptr) palette_->windowHandle()->setTransientParent(windowHandle());
  }
  palette_->show();
  palette_->activateWindow();
  palette_->move(frameGeometry().topLeft() + QPoint(kPaletteOffset.x, kPaletteOffset.y));
  window_position_ = frameGeometry().topLeft();
}

void EditorWindow::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  const QPoint now = frameGeometry().topLeft();
  if (palette_ != nullptr) palette_->move(palette_->pos() + (now - window_position_));
  window_position_ = now;
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    const QWidget* top = static_cast<QWidget*>(watched)->window();
    if (top == this || (palette_ != nullptr && top == palette_)) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      const uint32_t virtual_key = key == Qt::Key_Escape                           ? platform::VK_ESCAPE
                                   : key == Qt::Key_Return || key == Qt::Key_Enter ? platform::VK_RETURN
                                                                                    : 0;
      // Enter only reaches a push button that has the focus.
      if (virtual_key != 0 && !KeyPassesFilter(virtual_key, watched->metaObject()->className())) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void EditorWindow::reject() { Run(kCommandExit); }

}  // namespace pattern::window
