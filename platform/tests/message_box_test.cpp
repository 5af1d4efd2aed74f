#include "platform/message_box.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

TEST(MessageBoxTest, ScriptedAnswersInOrderThenSafeAnswer) {
  ScriptedMessageBox box;
  box.Answer(MessageAnswer::Yes);
  EXPECT_EQ(box.Show({"Delete?", "Confirmation Messages", MessageIcon::Question, MessageButtons::YesNo}),
            MessageAnswer::Yes);
  EXPECT_EQ(box.Show({"Again?", "Confirmation Messages", MessageIcon::Question, MessageButtons::YesNo}),
            MessageAnswer::No);
  ASSERT_EQ(box.shown().size(), 2u);
  EXPECT_EQ(box.shown()[0].text, "Delete?");
  EXPECT_EQ(box.shown()[0].caption, "Confirmation Messages");
}

TEST(MessageBoxTest, TerminalPrintsAndReadsTheChoice) {
  std::ostringstream out;
  std::istringstream in("x\nn\n");
  TerminalMessageBox box(out, &in);
  EXPECT_EQ(box.Show({"Save changes?", "Confirmation  Messages", MessageIcon::Question, MessageButtons::YesNoCancel}),
            MessageAnswer::No);
  EXPECT_NE(out.str().find("Confirmation  Messages: Save changes?"), std::string::npos);
}

TEST(MessageBoxTest, TheThirdAnswerIsNamedByItsLabelAndNeverTheSafeOne) {
  MessageBoxRequest request("Keep the songs?", "c", MessageIcon::Question, MessageButtons::YesOtherNo);
  request.yes_label = "Keep the songs";
  request.other_label = "Initialize the MMC";
  for (const auto& [typed, answer] : std::vector<std::pair<std::string, MessageAnswer>>{
           {"k\n", MessageAnswer::Yes}, {"i\n", MessageAnswer::Other}, {"n\n", MessageAnswer::No}, {"", MessageAnswer::No}}) {
    std::ostringstream out;
    std::istringstream in(typed);
    TerminalMessageBox box(out, &in);
    EXPECT_EQ(box.Show(request), answer) << typed;
    EXPECT_NE(out.str().find("[k]eep the songs [i]nitialize the MMC [n]o"), std::string::npos) << out.str();
  }
  EXPECT_EQ(SafeAnswer(MessageButtons::YesOtherNo), MessageAnswer::No);
}

TEST(MessageBoxTest, TerminalWithoutInputTakesTheSafeAnswer) {
  std::ostringstream out;
  TerminalMessageBox box(out, nullptr);
  EXPECT_EQ(box.Show({"Format?", "c", MessageIcon::Question, MessageButtons::OkCancel}), MessageAnswer::Cancel);
  EXPECT_EQ(box.Show({"Can't Open that file.", "Error Message", MessageIcon::Error, MessageButtons::Ok}),
            MessageAnswer::Ok);
  EXPECT_NE(out.str().find("[error] Error Message: Can't Open that file."), std::string::npos);
}

TEST(MessageBoxTest, ProcessPortCanBeReplaced) {
  auto scripted = std::make_shared<ScriptedMessageBox>();
  SetMessageBoxPort(scripted);
  ShowMessageBox("hello", "cap");
  SetMessageBoxPort(nullptr);
  ASSERT_EQ(scripted->shown().size(), 1u);
  EXPECT_EQ(scripted->shown()[0].text, "hello");
}
