#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/command_registry.hpp"
#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;

TEST(CommandLineTest, DispatchesAndRefusesUnknownWords) {
  auto run = RunZolaria({"version"}, {{"ZOLARIA_DOCK_ID", "0abc:12ef"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("dock 0ABC:12EF"), std::string::npos) << run.out;

  EXPECT_EQ(run.err, "") << "a good override needs no word";

  // A bad override was once dropped without a word, so the dock it named was never found.
  for (const char* bad : {"12345:678", "zz:zz", "1209", "1209:7A10:1", "1209:7A10\n"}) {
    run = RunZolaria({"version"}, {{"ZOLARIA_DOCK_ID", bad}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.err.find("warning: ZOLARIA_DOCK_ID="), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is not VVVV:PPPP in hexadecimal; looking for the dock " + run.out.substr(run.out.find("dock ") + 5, 9)),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }

  // Asking for help on a command there is none of once printed the program's help and ended with 0.
  const std::pair<std::vector<std::string>, std::string> unknown[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
      {{"help", "card", "frobnicate"}, "unknown command 'card frobnicate'"},
  };
  for (const auto& [args, says] : unknown) {
    run = RunZolaria(args);
    EXPECT_EQ(run.exit_code, 2) << args.back();
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  run = RunZolaria({"help", "card", "show"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("card show IMAGE"), std::string::npos) << run.out;

  run = RunZolaria({"--dock"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--dock needs a value"), std::string::npos);
}

namespace {
// A command that is also a group: its own words are arguments unless they name a command below it.
cli::CommandRun DefineWords(cli::CommandOptions& take, const char* said) {
  auto words = std::make_shared<std::vector<std::string>>();
  take.Arguments("WORD", *words, "");
  return [words, said](cli::CommandContext& ctx) {
    ctx.out << said << "args=" << words->size();
    return 0;
  };
}
const cli::CommandRegistrar kTestGroup({"testgroup", "testgroup [WORD...]", "",
                                        [](cli::CommandOptions& take) { return DefineWords(take, ""); }});
const cli::CommandRegistrar kTestSub({"testgroup sub", "testgroup sub [WORD...]", "",
                                      [](cli::CommandOptions& take) { return DefineWords(take, "sub "); }});
}  // namespace

TEST(CommandLineTest, LongestCommandNameWins) {
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunCommandLine({"testgroup", "sub", "x"}, out, err), 0);
  EXPECT_EQ(out.str(), "sub args=1");
  out.str("");
  EXPECT_EQ(cli::RunCommandLine({"--dock", "usb", "testgroup", "other"}, out, err), 0);
  EXPECT_EQ(out.str(), "args=1");
}

// Every program answers --version, zolaria too: the same line as "zolaria version", also after
// the global options.
TEST(CommandLineTest, VersionOptionAnswersAsTheVersionCommand) {
  const auto command = RunZolaria({"version"});
  ASSERT_EQ(command.exit_code, 0);
  EXPECT_EQ(command.out.rfind("zolaria ", 0), 0u) << command.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--dock", "usb", "--version"}, {"--yes", "--version"}}) {
    const auto run = RunZolaria(args);
    EXPECT_EQ(run.exit_code, 0) << args.front();
    EXPECT_EQ(run.out, command.out) << args.front();
  }
  EXPECT_NE(RunZolaria({"--help"}).out.find("--version"), std::string::npos) << "listed in the help";
}
