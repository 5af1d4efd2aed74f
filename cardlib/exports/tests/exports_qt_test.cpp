// libzolcard's Qt views as a Qt host gets them: the library loaded as a program loads it, Qt views
// asked for through ZolSelectDialogViews, and the connection dialog of ConnectInterface shown as a
// Qt window over the host's window. The views come from the module beside the library, loaded
// only then; a library without it beside it answers 0 and keeps the views it had.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cardlib/testing/dock_rig.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/last_error.hpp"
#include "platform/qt/message_pump.hpp"
#include "platform/window_messages.hpp"
#include "testing/temp_folder.hpp"
#include "zolcard/zolcard.h"
#include "zolcard/zolcard_host.h"

namespace {

constexpr char kConnecting[] = "Checking the connection with watch. Please wait...";

// The exports a Qt host calls here, each found by its name.
struct Exports {
  void* handle;
  template <typename F>
  F Find(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
#define ZOL_EXPORT(name) decltype(&::name) name = Find<decltype(&::name)>(#name)
  ZOL_EXPORT(EnumInterfaces);
  ZOL_EXPORT(OpenInterface);
  ZOL_EXPORT(CloseInterface);
  ZOL_EXPORT(NotifyEvent);
  ZOL_EXPORT(ConnectInterface);
  ZOL_EXPORT(DisconnectInterface);
  ZOL_EXPORT(ZolSelectDialogViews);
  ZOL_EXPORT(ZolSetMessageBoxHandler);
#undef ZOL_EXPORT
  bool complete() const {
    return EnumInterfaces && OpenInterface && CloseInterface && NotifyEvent && ConnectInterface && DisconnectInterface &&
           ZolSelectDialogViews && ZolSetMessageBoxHandler;
  }
};

int32_t AnswerOk(void*, const char*, const char*, uint32_t, uint32_t) { return ZOL_ANSWER_OK; }

std::filesystem::path ModuleBeside(const std::filesystem::path& library) {
  return library.parent_path() / "libzolcard_qtviews.so";
}

bool Loaded(const std::filesystem::path& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// A dialog view of the library's shown at the moment, found among the top-level widgets.
QDialog* OpenConnectionView() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->windowTitle() == "Zolaria")
      return dialog;
  return nullptr;
}

// Standard error into a file while it lives: the library's terminal views and its log lines.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* out = std::fopen(file_.c_str(), "w");
    dup2(fileno(out), 2);
    std::fclose(out);
  }
  ~CapturedStandardError() { Restore(); }
  std::string Text() {
    Restore();
    std::ifstream in(file_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace

class ExportsQtTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    ::setenv("ZOLARIA_HOME", home_.path().c_str(), 1);
    loop_ = std::make_unique<platform::qt::QtMessageLoop>();
  }
  void cleanupTestCase() {
    loop_.reset();
    ::unsetenv("ZOLARIA_HOME");
  }
  void withoutTheModuleTheViewsInUseStay();
  void qtViewsFromTheModuleShowTheConnectionDialogOverTheWindow();

 private:
  // Opens the rig's dock through the exports and connects with the dialog, the window `main`
  // told of the dock's events; whether the connection was made.
  bool Connect(Exports& x, cardlib::testing::DockRig& rig, platform::WindowHandle main);

  zolaria::testing::TempFolder home_;
  std::unique_ptr<platform::qt::QtMessageLoop> loop_;
};

bool ExportsQtTest::Connect(Exports& x, cardlib::testing::DockRig& rig, platform::WindowHandle main) {
  ZolInterfaceRecord record{};
  uint32_t needed = 0, number = 0;
  x.EnumInterfaces(nullptr, 0, &needed, &number);
  if (x.EnumInterfaces(&record, sizeof record, &needed, &number) != 1 || x.OpenInterface(&record) != 1) return false;
  bool connected = false;
  if (x.NotifyEvent(&record, main) == 1 &&
      QTest::qWaitFor([&] { return rig.Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }, 5000))
    connected = x.ConnectInterface(&record) == 1;
  if (connected) x.DisconnectInterface(&record);
  x.NotifyEvent(&record, 0);
  x.CloseInterface(&record);
  return connected;
}

void ExportsQtTest::withoutTheModuleTheViewsInUseStay() {
  // The library alone in a folder of its own: nothing beside it to load.
  zolaria::testing::TempFolder folder;
  const auto library = folder.path() / "libzolcard.so";
  std::filesystem::copy_file(ZOLCARD_LIBRARY, library);
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  QVERIFY2(handle != nullptr, dlerror());
  Exports x{handle};
  QVERIFY(x.complete());
  QCOMPARE(x.ZolSetMessageBoxHandler(&AnswerOk, nullptr), 1);
  QCOMPARE(x.ZolSelectDialogViews(ZOL_VIEWS_TERMINAL), 1);

  cardlib::testing::RigOptions options;
  options.connect_delay_ms = 300;
  cardlib::testing::DockRig rig(options);
  QVERIFY(rig.ok());
  platform::MessageWindow main([](const platform::Message&) {});
  bool qt_view_seen = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] { qt_view_seen |= OpenConnectionView() != nullptr; });
  look.start(20);
  std::string said;
  bool connected = false;
  {
    CapturedStandardError captured(folder.path() / "stderr.txt");
    platform::SetLastError(platform::ERROR_SUCCESS);
    QCOMPARE(x.ZolSelectDialogViews(ZOL_VIEWS_QT), 0);
    QCOMPARE(platform::GetLastError(), platform::ERROR_MOD_NOT_FOUND);
    connected = Connect(x, rig, main.handle());
    said = captured.Text();
  }
  QVERIFY(connected);
  QVERIFY(!Loaded(ModuleBeside(library)));
  QVERIFY(!Loaded(ModuleBeside(ZOLCARD_LIBRARY)));
  QVERIFY2(said.find("zolcard: no Qt views: ") != std::string::npos, said.c_str());
  QVERIFY2(said.find(ModuleBeside(library).string()) != std::string::npos, said.c_str());
  // The terminal views drew the dialog; no Qt window came up.
  QVERIFY2(said.find(kConnecting) != std::string::npos, said.c_str());
  QVERIFY(!qt_view_seen);

  QCOMPARE(x.ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
  x.ZolSetMessageBoxHandler(nullptr, nullptr);
  QCOMPARE(dlclose(handle), 0);
}

void ExportsQtTest::qtViewsFromTheModuleShowTheConnectionDialogOverTheWindow() {
  void* handle = dlopen(ZOLCARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  QVERIFY2(handle != nullptr, dlerror());
  Exports x{handle};
  QVERIFY(x.complete());
  QCOMPARE(x.ZolSetMessageBoxHandler(&AnswerOk, nullptr), 1);
  QVERIFY2(!Loaded(ModuleBeside(ZOLCARD_LIBRARY)), "the module is loaded only when Qt views are asked for");
  QCOMPARE(x.ZolSelectDialogViews(ZOL_VIEWS_QT), 1);
  QVERIFY(Loaded(ModuleBeside(ZOLCARD_LIBRARY)));

  cardlib::testing::RigOptions options;
  options.connect_delay_ms = 800;  // the dialog stays up while it is looked at
  cardlib::testing::DockRig rig(options);
  QVERIFY(rig.ok());
  QWidget window;
  window.resize(640, 480);
  window.show();
  platform::MessageWindow main([](const platform::Message&) {});
  const platform::qt::WidgetBinding bound(main.handle(), &window);

  bool looked = false;
  QString text;
  QWindow* over = nullptr;
  QPoint centre_offset;
  QTimer::singleShot(300, qApp, [&] {
    QDialog* view = OpenConnectionView();
    if (view == nullptr) return;
    looked = true;
    if (auto* label = view->findChild<QLabel*>()) text = label->text();
    over = view->windowHandle() != nullptr ? view->windowHandle()->transientParent() : nullptr;
    centre_offset = view->geometry().center() - window.frameGeometry().center();
  });
  QVERIFY(Connect(x, rig, main.handle()));
  QVERIFY(looked);
  QCOMPARE(text, QString(kConnecting));
  QCOMPARE(over, window.windowHandle());
  // Within the rounding of the two centres.
  QVERIFY2(std::abs(centre_offset.x()) <= 2 && std::abs(centre_offset.y()) <= 2, qPrintable(QString("centred over the window, off by %1,%2").arg(centre_offset.x()).arg(centre_offset.y())));
  QVERIFY(OpenConnectionView() == nullptr);

  QCOMPARE(x.ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
  x.ZolSetMessageBoxHandler(nullptr, nullptr);
  // The module stays with the process: Qt does not unload; the library does.
  QCOMPARE(dlclose(handle), 0);
}

QTEST_MAIN(ExportsQtTest)
#include "exports_qt_test.moc"
