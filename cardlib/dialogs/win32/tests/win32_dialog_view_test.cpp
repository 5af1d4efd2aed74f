// The library's download and connection dialogs as Win32 dialogs under Wine on Xvfb: the system's
// window is built from the same template as the other views, shows what the controller tells it,
// and hands the user's clicks and keys back to the controller as its messages.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/face/win32_face.hpp"

#include "cardlib/dialogs/connection_dialog.hpp"
#include "cardlib/dialogs/win32/win32_dialog_view.hpp"

namespace {

using cardlib::win32::Win32DialogView;
using platform::Message;

std::string Text(HWND window, int control) {
  char text[256] = {};
  ::GetDlgItemTextA(window, control, text, sizeof text);
  return text;
}

std::string Caption(HWND window) {
  char text[256] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

TEST(Win32DialogViewTest, TheTemplateBecomesTheSystemsDialogTemplate) {
  const cardlib::DialogTemplate& t = cardlib::DownloadDialogTemplate();
  const std::vector<WORD> words = cardlib::win32::SystemDialogTemplate(t);
  ASSERT_GE(words.size(), 9u);
  const auto* header = reinterpret_cast<const DLGTEMPLATE*>(words.data());
  EXPECT_EQ(header->cdit, t.controls.size());
  EXPECT_EQ(header->cx, t.width);
  EXPECT_EQ(header->cy, t.height);
  EXPECT_TRUE(header->style & DS_SETFONT);
  EXPECT_EQ(static_cast<bool>(header->style & WS_SYSMENU), t.system_menu);
}

// A dialog run by the library's modal loop with the Win32 view open, as the controllers do.
struct ShownDialog {
  Win32DialogView view;
  HWND window = nullptr;
  std::vector<Message> got;  // what reached the controller
};

TEST(Win32DialogViewTest, TheDownloadDialogShowsWhatItIsToldAndItsCancelButtonTellsTheController) {
  platform::win32::Win32MessageLoop messages;
  ShownDialog shown;
  const cardlib::DialogTemplate& t = cardlib::DownloadDialogTemplate();
  const int32_t result = platform::RunDialog([&](const Message& m) {
    switch (m.message) {
      case platform::WM_INITDIALOG:
        shown.view.Open(m.window, 0, t);
        shown.window = shown.view.window();
        shown.view.PlayAnimation(cardlib::IDC_DOWNLOAD_ANIMATION, cardlib::IDR_DOWNLOAD_CLIP);
        shown.view.SetText(cardlib::IDC_DOWNLOAD_TEXT, cardlib::TransferItemText(2, 3, "C:\\Music\\dock-blues.mp3"));
        shown.view.SetProgressRange(cardlib::IDC_DOWNLOAD_PROGRESS, 40);
        shown.view.SetProgressPosition(cardlib::IDC_DOWNLOAD_PROGRESS, 25);
        platform::SetTimer(m.window, 5, 600);  // frames of the animation meanwhile
        break;
      case platform::WM_TIMER:
        platform::KillTimer(m.window, 5);
        if (const char* shot = std::getenv("ZOLARIA_SCREENSHOT")) platform::win32::SaveWindowBitmap(shown.window, shot);
        // The user presses Escape on the button, then clicks it, as the system's input does.
        ::SendMessageA(::GetDlgItem(shown.window, platform::IDCANCEL), 0x0100 /* WM_KEYDOWN */, platform::VK_ESCAPE, 0);
        ::PostMessageA(::GetDlgItem(shown.window, platform::IDCANCEL), BM_CLICK, 0, 0);
        break;
      case platform::WM_KEYDOWN:
        shown.got.push_back(m);
        break;
      case platform::WM_COMMAND:
        shown.got.push_back(m);
        // What the system shows while the dialog runs, looked at before it ends.
        EXPECT_EQ(Caption(shown.window), t.caption);
        EXPECT_EQ(Text(shown.window, cardlib::IDC_DOWNLOAD_TEXT), "2/3... C:\\Music\\dock-blues.mp3");
        EXPECT_EQ(::SendDlgItemMessageA(shown.window, cardlib::IDC_DOWNLOAD_PROGRESS, platform::WM_USER + 8 /* PBM_GETPOS */, 0, 0), 25);
        EXPECT_EQ(::SendDlgItemMessageA(shown.window, cardlib::IDC_DOWNLOAD_PROGRESS, platform::WM_USER + 7 /* PBM_GETRANGE */, FALSE, 0), 40);
        EXPECT_EQ(Text(shown.window, platform::IDCANCEL), "Cancel");
        EXPECT_TRUE(::IsWindowVisible(shown.window));
        platform::EndDialog(m.window, static_cast<int32_t>(m.wparam));
        break;
      case platform::WM_DESTROY:
        shown.view.Close();
        break;
      default:
        break;
    }
  });
  EXPECT_EQ(result, platform::IDCANCEL);
  ASSERT_EQ(shown.got.size(), 2u);
  EXPECT_EQ(shown.got[0].message, platform::WM_KEYDOWN);
  EXPECT_EQ(shown.got[0].wparam, platform::VK_ESCAPE);
  EXPECT_EQ(shown.got[1].message, platform::WM_COMMAND);
  EXPECT_EQ(shown.got[1].wparam, static_cast<uint32_t>(platform::IDCANCEL));
  EXPECT_FALSE(::IsWindow(shown.window)) << "the system's window goes with the dialog";
}

TEST(Win32DialogViewTest, TheConnectionDialogHasItsTemplatesTextAndNoButton) {
  platform::win32::Win32MessageLoop messages;
  ShownDialog shown;
  const cardlib::DialogTemplate& t = cardlib::ConnectionDialogTemplate();
  platform::RunDialog([&](const Message& m) {
    if (m.message == platform::WM_INITDIALOG) {
      shown.view.Open(m.window, 0, t);
      shown.window = shown.view.window();
      platform::SetTimer(m.window, 5, 300);
    }
    if (m.message == platform::WM_TIMER) {
      ASSERT_NE(shown.window, nullptr);
      EXPECT_EQ(Caption(shown.window), t.caption);
      for (const cardlib::DialogControl& c : t.controls) {
        if (c.kind == cardlib::DialogControlKind::StaticText) {
          EXPECT_EQ(Text(shown.window, c.id), c.text);
        }
      }
      EXPECT_EQ(::GetDlgItem(shown.window, platform::IDCANCEL), nullptr);
      // The close box, where the template gives one, is the controller's IDCANCEL.
      ::SendMessageA(shown.window, WM_CLOSE, 0, 0);
      platform::KillTimer(m.window, 5);
    }
    if (m.message == platform::WM_COMMAND) {
      shown.got.push_back(m);
      platform::EndDialog(m.window, 0);
    }
    if (m.message == platform::WM_DESTROY) shown.view.Close();
  });
  ASSERT_EQ(shown.got.size(), 1u);
  EXPECT_EQ(shown.got[0].wparam, static_cast<uint32_t>(platform::IDCANCEL));
}

}  // namespace
