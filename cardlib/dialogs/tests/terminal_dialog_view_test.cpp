// The terminal's view of the library's dialogs.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cardlib/dialogs/connection_dialog.hpp"
#include "cardlib/dialogs/terminal/terminal_dialog_view.hpp"
#include "platform/clock.hpp"
#include "platform/scripted_messages.hpp"

namespace cardlib {
namespace {

class TerminalDialogViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  platform::ScriptedMessageLoop script_;
  std::ostringstream out_;
};

TEST_F(TerminalDialogViewTest, OnATerminalASpinnerLineThatTurnsAndIsCleared) {
  TerminalDialogView view(out_, true);
  view.Open(1, 0, ConnectionDialogTemplate());
  EXPECT_EQ(out_.str(), "\r\x1b[2K| Checking the connection with watch. Please wait...");
  view.PlayAnimation(IDC_CONNECTION_ANIMATION, IDR_CONNECTION_CLIP);
  out_.str("");
  clock_->Advance(kSpinnerStepMs);
  script_.DeliverPending();
  EXPECT_EQ(out_.str(), "\r\x1b[2K/ Checking the connection with watch. Please wait...");
  clock_->Advance(kSpinnerStepMs);
  script_.DeliverPending();
  EXPECT_NE(out_.str().find("- Checking"), std::string::npos);

  view.StopAnimation(IDC_CONNECTION_ANIMATION);
  out_.str("");
  clock_->Advance(10 * kSpinnerStepMs);
  script_.DeliverPending();
  EXPECT_EQ(out_.str(), "") << "a stopped animation does not turn";
  view.Close();
  EXPECT_EQ(out_.str(), "\r\x1b[2K");
}

TEST_F(TerminalDialogViewTest, ElsewhereOnePlainLine) {
  TerminalDialogView view(out_, false);
  view.Open(1, 0, ConnectionDialogTemplate());
  view.PlayAnimation(IDC_CONNECTION_ANIMATION, IDR_CONNECTION_CLIP);
  clock_->Advance(10 * kSpinnerStepMs);
  script_.DeliverPending();
  view.SetText(IDC_CONNECTION_TEXT, "Still checking");
  view.SetText(IDC_CONNECTION_TEXT, "Still checking");
  view.SetText(IDC_CONNECTION_ANIMATION, "not a text control");
  view.StopAnimation(IDC_CONNECTION_ANIMATION);
  view.Close();
  EXPECT_EQ(out_.str(), "Checking the connection with watch. Please wait...\nStill checking\n");
}

}  // namespace
}  // namespace cardlib
