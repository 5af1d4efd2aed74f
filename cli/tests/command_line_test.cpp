// What every command shares: its --help, its errors for a wrong command line, its exit codes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/tests/run_zolaria.hpp"

namespace {

using cli::testing::RunZolaria;

// The command words, as the program's own help lists them.
std::vector<std::vector<std::string>> ListedCommands() {
  // Reads the block under "Every command:" and keeps the leading lower-case words of each line, so
  // "  card create IMAGE [--size SIZE]" gives {card, create}. A test that loops over the result
  // covers a new command as soon as the help names it.
  const auto run = RunZolaria({"--help"});
  std::vector<std::vector<std::string>> commands;
  // Without the heading, find gives npos and substr throws std::out_of_range, which fails the
  // calling test.
  std::istringstream in(run.out.substr(run.out.find("Every command:\n")));
  std::string line;
  std::getline(in, line);
  // rfind with position 0 is a starts-with check; the first line not indented by two spaces ends
  // the list.
  while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
    std::istringstream words(line);
    std::vector<std::string> command;
    for (std::string w; words >> w;) {
      // The option and its value are not command words; both are skipped so that the words after
      // them still count.
      if (w == "--dock") {
        words >> w;  // its value
        continue;
      }
      if (w.empty() || !std::islower(static_cast<unsigned char>(w[0]))) break;
      // A choice such as a|b can start in lower case but is an argument, so it ends the command
      // words as well.
      if (w.find('|') != std::string::npos) break;
      command.push_back(w);
    }
    commands.push_back(command);
  }
  return commands;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

TEST(EveryCommandTest, HasItsHelpAndTheSameErrorsForAWrongCommandLine) {
  const auto commands = ListedCommands();
  // An empty or cut-off list would let the loop below pass with little or nothing checked.
  ASSERT_GE(commands.size(), 8u) << RunZolaria({"--help"}).out;
  for (const auto& words : commands) {
    const std::string name = Joined(words);
    SCOPED_TRACE(name);
    auto args = words;
    args.push_back("--help");
    const auto help = RunZolaria(args);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\nusage: zolaria "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-h,--help"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    std::vector<std::string> asked = {"help"};
    asked.insert(asked.end(), words.begin(), words.end());
    EXPECT_EQ(RunZolaria(asked).out, help.out) << "\"zolaria help " << name << "\" is the same help";

    args = words;
    args.push_back("--no-such-option");
    const auto wrong = RunZolaria(args);
    EXPECT_EQ(wrong.exit_code, 2);
    // Matching at position 0 requires the error to be the first thing printed, with the usage on
    // the very next line.
    EXPECT_EQ(wrong.err.rfind("zolaria " + name + ": unknown option '--no-such-option'\nusage: zolaria ", 0), 0u)
        << wrong.err;
    EXPECT_EQ(wrong.out, "");
  }
}

TEST(EveryCommandTest, OptionsWithoutTheirValueAreRefusedAlike) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The first error comes before any command word and so carries no command name. In the "pattern
  // make" case the lone "-" is taken as TEXT, which is why the file is reported missing.
  const Case cases[] = {
      {{"--dock"}, "zolaria: --dock needs a value\n"},
      {{"card", "create", "x.img", "--size"}, "zolaria card create: --size needs a value\nusage: zolaria card create "},
      {{"card", "create", "x.img", "--cid"}, "zolaria card create: --cid needs a value\nusage: zolaria card create "},
      {{"pattern", "make", "-"}, "zolaria pattern make: FILE.chr is required\nusage: zolaria pattern make TEXT FILE.chr\n"},
      {{"version", "extra"}, "zolaria version: unexpected argument 'extra'\nusage: zolaria version\n"},
      {{"card", "frob"}, "zolaria card: unknown command 'card frob'\n"},
      {{"card"}, "zolaria card: which command?\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria(c.args);
    EXPECT_EQ(run.exit_code, 2) << Joined(c.args);
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
  }
}

TEST(EveryCommandTest, HelpListsEveryCommandsForm) {
  // The first element is spelled out because the loop needs one element type, which bare braces
  // cannot give it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"help"}, {"-h"}}) {
    const auto run = RunZolaria(args);
    EXPECT_EQ(run.exit_code, 0);
    for (const char* form : {"  analyse [--json] FILE...\n", "  card create IMAGE [--size SIZE] [--cid HEX]\n",
                             "  card show IMAGE [--json]\n", "  dock probe [--json] [--connect]\n", "  pattern make TEXT FILE.chr\n",
                             "  pattern show FILE.chr\n", "  version\n"})
      EXPECT_NE(run.out.find(form), std::string::npos) << form << run.out;
  }
  // No arguments at all is an error, unlike the help requests above: the usage goes to the error
  // stream.
  const auto bare = RunZolaria({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_NE(bare.err.find("usage: zolaria [--dock usb | --dock emulator:IMAGE"), std::string::npos) << bare.err;
}

}  // namespace
