// The terminal's view of the download dialog.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <chrono>
#include <sstream>
#include <thread>

#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/dialogs/terminal/terminal_download_view.hpp"
#include "platform/clock.hpp"
#include "platform/display_cells.hpp"
#include "platform/scripted_messages.hpp"
#include "platform/terminal.hpp"

namespace cardlib {
namespace {

TransferFigures Figures() {
  TransferFigures f;
  f.song = 3;
  f.songs = 5;
  f.name = "/music/some folder/third song.mp3";
  f.song_bytes = 1 << 20;
  f.song_done = 1 << 19;
  f.run_bytes = 4 << 20;
  f.run_done = 1 << 20;
  f.elapsed_ms = 2000;
  return f;
}

TEST(TerminalDownloadLine, BarSongNameBytesRateAndTimeLeft) {
  EXPECT_EQ(TerminalDownloadLine(Figures()),
            "[######------------------] song 3/5 third song.mp3  1.0/4.0 MiB  512 KiB/s  0:06 left");
  TransferFigures start = Figures();
  start.run_done = 0;
  start.elapsed_ms = 0;
  EXPECT_EQ(TerminalDownloadLine(start), "[------------------------] song 3/5 third song.mp3  0.0/4.0 MiB  --:-- left");
}

// A line as wide as the terminal or wider wraps, and every redraw then scrolls the screen.
TEST(TerminalDownloadLine, FitsTheTerminalWhateverTheNameAndWidth) {
  TransferFigures f = Figures();
  f.name = "/music/" + std::string(300, 'n') + ".mp3";
  for (const unsigned columns : {20u, 40u, 60u, 80u, 100u, 132u, 400u}) {
    const std::string line = TerminalDownloadLine(f, columns);
    EXPECT_LT(platform::DisplayCells(line), columns) << columns << ": " << line;
    if (columns >= 80) {
      EXPECT_NE(line.find("song 3/5 nnnn"), std::string::npos) << line;
      EXPECT_NE(line.find("1.0/4.0 MiB"), std::string::npos) << "the figures stay: " << line;
      EXPECT_NE(line.find("0:06 left"), std::string::npos) << "the figures stay: " << line;
      EXPECT_EQ(line.rfind("[######", 0), 0u) << line;
    }
    if (columns >= 100) {
      EXPECT_NE(line.find("1.0/4.0 MiB  512 KiB/s  0:06 left"), std::string::npos) << "with the rate: " << line;
    }
  }
  // A name of wide characters is cut by cells too, never inside a character.
  f.name = "/music/";
  for (int i = 0; i < 60; ++i) f.name += "\xE6\x97\xA5";
  const std::string line = TerminalDownloadLine(f, 80);
  EXPECT_LT(platform::DisplayCells(line), 80u) << line;
  EXPECT_NE(line.find("\xE6\x97\xA5..."), std::string::npos) << line;
  // A short name that fits is shown whole.
  EXPECT_EQ(TerminalDownloadLine(Figures(), 100), TerminalDownloadLine(Figures()));
}

// Figures come for every piece written; the line is drawn at most every 100 ms, and at once for
// a new song and for the last bytes.
TEST(TerminalDownloadView, RedrawsAtMostTenTimesASecond) {
  auto clock = std::make_shared<platform::ScriptedClock>(1000);
  platform::ScopedClock scoped(clock);
  std::ostringstream out;
  TerminalDownloadView view(out, true);
  view.Open(7, 0, DownloadDialogTemplate());
  TransferFigures f = Figures();
  f.run_done = 0;
  const auto draws = [&] {
    size_t n = 0;
    for (size_t at = out.str().find("\r\x1b[2K["); at != std::string::npos; at = out.str().find("\r\x1b[2K[", at + 1)) ++n;
    return n;
  };
  // Two seconds of figures every 5 ms: about 20 redraws, not 400.
  for (int i = 0; i < 400; ++i) {
    f.run_done += 1024;
    view.ShowFigures(f);
    clock->Advance(5);
  }
  EXPECT_GE(draws(), 19u);
  EXPECT_LE(draws(), 21u);
  const size_t before = draws();
  f.song = 4;
  view.ShowFigures(f);
  EXPECT_EQ(draws(), before + 1) << "a new song is drawn at once";
  f.run_done = f.run_bytes;
  view.ShowFigures(f);
  EXPECT_EQ(draws(), before + 2) << "the last bytes are drawn at once";
  view.Close();
}

TEST(TerminalDownloadView, OnATerminalTheLineIsRedrawnAndClearedAtTheEnd) {
  std::ostringstream out;
  TerminalDownloadView view(out, true);
  view.Open(7, 0, DownloadDialogTemplate());
  view.ShowFigures(Figures());
  EXPECT_EQ(out.str(), "\r\x1b[2K" + TerminalDownloadLine(Figures(), platform::TerminalColumns()));
  out.str("");
  view.Close();
  EXPECT_EQ(out.str(), "\r\x1b[2K");
}

TEST(TerminalDownloadView, ElsewhereOneLinePerSong) {
  std::ostringstream out;
  TerminalDownloadView view(out, false);
  view.Open(7, 0, DownloadDialogTemplate());
  TransferFigures f = Figures();
  view.ShowFigures(f);
  f.song_done = f.song_bytes;
  view.ShowFigures(f);
  f.song = 4;
  f.name = "/music/four.mp3";
  f.song_bytes = 512;
  view.ShowFigures(f);
  view.Close();
  EXPECT_EQ(out.str(), "song 3/5: /music/some folder/third song.mp3 (1048576 bytes)\nsong 4/5: /music/four.mp3 (512 bytes)\n");
}

TEST(TerminalDownloadView, CtrlCPressesCancelOnceWhileTheDialogIsOpen) {
  platform::ScriptedMessageLoop script;
  std::atomic<int> cancels{0};
  platform::RecordingWindow dialog([&](const platform::Message& m) {
    if (m.message == platform::WM_COMMAND && m.wparam == static_cast<uint32_t>(platform::IDCANCEL)) ++cancels;
  });
  std::ostringstream out;
  {
    TerminalDownloadView view(out, true);
    view.Open(dialog.handle(), 0, DownloadDialogTemplate());
    platform::InterruptKeyScope::SimulatePress();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cancels.load() == 0 && std::chrono::steady_clock::now() < until) {
      script.DeliverPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(cancels.load(), 1) << "the first press is the Cancel button";
    view.Close();
  }
  // With the dialog closed the key is no longer ours: a scope of the test's own hears it.
  std::atomic<int> later{0};
  platform::InterruptKeyScope mine([&] { ++later; });
  platform::InterruptKeyScope::SimulatePress();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (later.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  script.DeliverPending();
  EXPECT_EQ(later.load(), 1);
  EXPECT_EQ(cancels.load(), 1);
}

}  // namespace
}  // namespace cardlib
