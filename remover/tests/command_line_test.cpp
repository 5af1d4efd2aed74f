/*
 * Feeds command lines to ReadCommandLine and argument lists to SplitProgramArguments and checks
 * what they yield. The two work in order: the split takes the root folder out and joins the other
 * words into one line, which is then read for options.
 */
#include "remover/command_line.hpp"

#include <gtest/gtest.h>

using namespace remover;

namespace {

// The character right after the slash or dash decides: "/mute" turns messages off, while in "/dm"
// that character is d and the m after it has no effect.
TEST(RemoverCommandLineTest, OptionsAreNamedByTheirSecondCharacter) {
  const struct {
    const char* line;
    bool messages;
  } cases[] = {
      {"", true},
      {"/m", false},
      {"-M", false},
      {"/M", false},
      {"-m", false},
      {"/mute", false},
      {"-Mx", false},
      {"/d", true},
      {"-D", true},
      {"/dm", true},
      {"-q /x", true},
      {"m", true},
      {"x/m", true},
      {"/", true},
      {"-", true},
      {"  /q\t-m  ", false},
      {"--m", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto settings = ReadCommandLine(c.line);
    EXPECT_EQ(settings.messages, c.messages);
    EXPECT_FALSE(settings.self_delete) << "nothing turns self-deletion on";
  }
}

TEST(RemoverCommandLineTest, TheRootFolderIsTakenOutBeforeOptionsAreRead) {
  auto args = SplitProgramArguments({"--root", "/media/win98", "-D"});
  EXPECT_EQ(args.root, std::filesystem::path("/media/win98"));
  EXPECT_EQ(args.command_line, "-D");
  EXPECT_TRUE(ReadCommandLine(args.command_line).messages) << "/media is a folder, not an option";

  args = SplitProgramArguments({"/m", "--root=/mnt/w", "extra"});
  EXPECT_EQ(args.root, std::filesystem::path("/mnt/w"));
  EXPECT_EQ(args.command_line, "/m extra");
  EXPECT_FALSE(args.root_without_folder);

  EXPECT_TRUE(SplitProgramArguments({"/m", "--root"}).root_without_folder);
  EXPECT_TRUE(SplitProgramArguments({"--root="}).root_without_folder);
  EXPECT_FALSE(SplitProgramArguments({"/m"}).root.has_value());
}

}  // namespace
