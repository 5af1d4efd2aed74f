// zolsync on a watch another program holds: the emulated dock's image is locked by a second
// process, and the window, over libzolcard and the process's dock service as zolsync runs them,
// says who holds the watch in its status line instead of asking for a dock to be plugged in.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dock/bus/dock_service.hpp"
#include "dock/emulator/card_image.hpp"
#include "platform/message_box.hpp"
#include "platform/owner_lock.hpp"
#include "platform/qt/qt_platform.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/songlist/zolcard_library.hpp"
#include "songmanager/window/main_window.hpp"
#include "zolcard/zolcard_host.h"
#ifdef ZOLSYNC_REFUSAL_OVER_USB
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#include "dock/usb/libusb_bus.hpp"
#endif

using namespace songmanager;
namespace fs = std::filesystem;

namespace {

const char* const kHomeAtStart = std::getenv("ZOLARIA_HOME");

[[maybe_unused]] std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another program with the image open through its own emulated dock, until Release.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& image) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      auto held = dock::emulator::CardImage::Open(image);
      const char byte = held.image ? 'y' : 'n';
      [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
      char end = 0;
      n = ::read(done_[0], &end, 1);
      std::_Exit(0);
    }
    ::close(ready[1]);  // a holder that dies before it answers ends the read
    char byte = 0;
    holding_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~OtherHolder() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ::close(done_[0]);
    ::close(done_[1]);
  }
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int done_[2] = {-1, -1};
  bool holding_ = false;
};

}  // namespace

class DockRefusalTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<platform::qt::QtPlatform> platform_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  fs::path home_;

  std::unique_ptr<window::MainWindow> Show(ZolcardLibrary& library) {
    window::WindowOptions options;
    options.drives = {{"(music)", (home_ / "music").string(), kImageFixedDrive}};
    options.character_folders = {home_ / "chardata"};
    options.settings = SettingsFile(home_ / "zolsync.ini");
    auto window = std::make_unique<window::MainWindow>(library, std::move(options));
    window->core().SetDockRefusal(&dock::bus::CurrentDockRefusal);  // as zolsync's start does
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    return window;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(kHomeAtStart != nullptr, "run with ZOLARIA_HOME set to a folder the test may empty");
    home_ = kHomeAtStart;
    fs::remove_all(home_);
    fs::create_directories(home_ / "music");
    platform_ = std::make_unique<platform::qt::QtPlatform>();
    platform::SetMessageBoxPort(boxes_);
    QCOMPARE(ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
  }
  void cleanupTestCase() { platform::SetMessageBoxPort(nullptr); }

#ifdef ZOLSYNC_REFUSAL_OVER_USB
  // A real dock whose interface another program claimed (libusb under umockdev): the library's
  // open fails, and the status line says the watch is in use instead of "Dock found".
  void aRealDockAnotherProgramClaimedIsToldAsInUse() {
    QVERIFY(dock::testing::UnderUmockdev());
    const std::string image = (home_ / "usb.img").string();
    auto card = dock::emulator::CardImage::Create(image, 4u << 20);
    QVERIFY(card.image);
    dock::emulator::DockSettings settings;
    settings.speed = dock::emulator::BusSpeed::Instant;
    auto model = std::make_shared<dock::emulator::DockModel>(card.image, settings);
    dock::testing::UmockdevUsb testbed(dock::testing::DockModelFunction(model));
    QVERIFY2(testbed.ok(), testbed.error().c_str());
    auto other_bus = dock::usb::OpenLibusbBus();
    QVERIFY(other_bus != nullptr);
    const auto found = dock::usb::FindDevices(*other_bus, model->settings().identity.vendor,
                                              model->settings().identity.product);
    QCOMPARE(found.size(), size_t{1});
    auto other = other_bus->Open(found[0]);
    QVERIFY(other != nullptr);

    dock::bus::ScopedDockService service({"usb", "zolpipe"});
    QVERIFY(service);
    ZolcardLibrary library;
    auto window = Show(library);
    QVERIFY(window);
    QTRY_COMPARE(window->status_line()->toolTip().toStdString(), std::string(dock::bus::kInUseOverUsb));
    QVERIFY(!window->core().connected());
    if (const char* shot = std::getenv("ZOLSYNC_REFUSAL_SHOT")) window->grab().save(shot);
    window.reset();
  }
#else

  void aWatchHeldByAnotherProgramIsNamedInTheStatusLine() {
    const std::string image = (home_ / "card.img").string();
    QVERIFY(dock::emulator::CardImage::Create(image, 4u << 20).image);
    const std::string card_before = Bytes(image);
    const auto sidecar_time = fs::last_write_time(image + ".card");

    OtherHolder other(image);
    QVERIFY(other.holding());
    dock::bus::ScopedDockService service({"emulator:" + image, "zolpipe"});
    QVERIFY(service);
    ZolcardLibrary library;
    auto window = Show(library);
    QVERIFY(window);
    const std::string wanted = "the watch is in use by " + platform::ThisProgramName() + ", process " +
                               std::to_string(other.pid()) + " (" + image + ")";
    QCOMPARE(window->core().watch_state(), WatchState::kNoDock);
    QTRY_COMPARE(window->status_line()->toolTip().toStdString(), wanted);
    QVERIFY(window->status_line()->text().startsWith("the watch is in use by "));
    QVERIFY(window->status_line()->text().toStdString() != kNoDockStatus);
    QVERIFY2(boxes_->shown().empty(), "no question about the card: it was never reached");
    if (const char* shot = std::getenv("ZOLSYNC_REFUSAL_SHOT")) window->grab().save(shot);
    window.reset();
    QCOMPARE(Bytes(image), card_before);
    QCOMPARE(fs::last_write_time(image + ".card"), sidecar_time);
  }

  void aWatchNobodyElseHoldsIsFoundAsBefore() {
    // The refusal is the holder's alone: with the image free, the same window finds the dock.
    const std::string image = (home_ / "card.img").string();
    dock::bus::ScopedDockService service({"emulator:" + image, "zolpipe"});
    QVERIFY(service);
    ZolcardLibrary library;
    boxes_->Answer(platform::MessageAnswer::Yes);  // a fresh card: initialise it
    auto window = Show(library);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->core().connected(), 10000);
    QVERIFY(!window->status_line()->toolTip().startsWith("the watch is in use by"));
  }
#endif
};

QTEST_MAIN(DockRefusalTest)
#include "dock_refusal_test.moc"
