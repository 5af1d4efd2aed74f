/*
 * Runs the dock probe command against an emulated dock and checks its text, its JSON, its error
 * stream and its exit status. The fixture makes a new card image for a test and notes the card's
 * CID, which the expected output is then built from. Most tests walk a table of cases, where a
 * short option string appended to the emulator's name takes the watch out, refuses a request or
 * changes the USB numbers. The transport's log goes to the same temporary folder and is read once
 * the command has ended, to see what was asked of the dock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/run_zolaria.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/mmc_registers.hpp"

namespace {

using cli::testing::RunZolaria;
using cli::testing::TempFolder;
namespace emu = dock::emulator;

class DockProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "card.img";
    // 8u << 20 is 8388608 bytes, the figure the tests expect as the capacity, or 8192 KB. The card
    // object lives only inside SetUp; the commands later open the file by its path.
    auto card = emu::CardImage::Create(image_, 8u << 20);
    ASSERT_TRUE(card.image) << card.error;
    // Read from the new card and not written into the tests, so the expected CID follows whatever
    // the image was created with.
    cid_ = emu::RegisterHex(card.image->cid());
  }
  // Sends the transport's log to the temporary folder and blanks the variables that could choose
  // another dock or change how it is opened. It is returned by value, so a test can add to its
  // copy.
  std::map<std::string, std::string> Env() const {
    return {{"ZOLPIPE_LOG_DIR", dir_.path()}, {"ZOLARIA_DOCK", ""}, {"ZOLARIA_DOCK_ID", ""},
            {"ZOLPIPE_READONLY", ""}};
  }
  TempFolder dir_;
  std::string image_;
  std::string cid_;
};

}  // namespace

TEST_F(DockProbeTest, TellsWhatTheTransportSeesOfTheDock) {
  const auto run = RunZolaria({"--dock", "emulator:" + image_, "dock", "probe"}, Env());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Halve the backslashes to read it: the probe prints \\.\ZOLPIPE.
  EXPECT_NE(run.out.find("Dock found at \\\\.\\ZOLPIPE\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Vendor/product: 1209:7A10\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Interface name: Zolaria"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Watch present:  yes\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Card CID:       " + cid_ + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Card capacity:  8388608 bytes (8192 KB)\n"), std::string::npos) << run.out;

  // The transport logged what it did where it was told to.
  std::ifstream log(dir_ / "zolpipe.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  // The name in the log ends in a backslash and the digit 0, as visible text; the literal's \\0 is
  // not a null character.
  EXPECT_NE(text.find("] CreateFileA(\\\\.\\ZOLPIPE\\0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] closed\n"), std::string::npos) << text;
}

TEST_F(DockProbeTest, JsonFromTheEnvironmentsDockWithAndWithoutAWatch) {
  struct Case {
    std::string options;
    std::vector<std::string> wanted;
  };
  // The JSON escapes backslashes and the literal escapes them again, so four stand for one in the
  // path. USB numbers come out as upper-case strings of four digits: abcd becomes ABCD, and 0042
  // keeps its zeros, which a number would lose.
  const Case cases[] = {
      {"", {"\"device_path\":\"\\\\\\\\.\\\\ZOLPIPE\"", "\"vendor\":\"1209\"", "\"product\":\"7A10\"",
            "\"watch_present\":true", "\"cid\":\"" + cid_ + "\"", "\"capacity\":8388608"}},
      {",watch=out", {"\"watch_present\":false", "\"watch_status\":\"00 00 00 00\"", "\"cid\":null", "\"capacity\":null"}},
      {",vid=abcd,pid=0042", {"\"vendor\":\"ABCD\"", "\"product\":\"0042\""}},
  };
  for (const auto& c : cases) {
    auto env = Env();
    // The dock is named by the environment alone here, with no --dock on the command line.
    env["ZOLARIA_DOCK"] = "emulator:" + image_ + c.options;
    const auto run = RunZolaria({"dock", "probe", "--json"}, env);
    // An empty dock is an answer and not an error: the probe succeeds and gives null for what it
    // could not read.
    ASSERT_EQ(run.exit_code, 0) << c.options << ": " << run.err;
    for (const auto& w : c.wanted) EXPECT_NE(run.out.find(w), std::string::npos) << c.options << ": " << run.out;
  }
}

// Both leave the CID out; only one of them is a dock without a watch.
TEST_F(DockProbeTest, TellsARefusedCidRequestApartFromAnEmptyDock) {
  struct Case {
    std::string options;
    std::string text;  // the CID line
    std::string json;
  };
  // With the watch out, both the CID and the capacity are missing, for the same reason. A refused
  // CID request leaves the capacity readable, so only cid_problem is filled. The closing brace in
  // the JSON patterns pins these fields to the end of the object.
  const Case cases[] = {
      {",watch=out", "  Card CID:       (no card: no watch in the dock)\n",
       "\"cid\":null,\"capacity\":null,\"cid_problem\":\"no card: no watch in the dock\","
       "\"capacity_problem\":\"no card: no watch in the dock\"}"},
      {",refuse=9", "  Card CID:       (the dock refused the request: ERROR_GEN_FAILURE)\n",
       "\"cid\":null,\"capacity\":8388608,\"cid_problem\":\"the dock refused the request: ERROR_GEN_FAILURE\","
       "\"capacity_problem\":null}"},
      {"", "  Card CID:       " + cid_ + "\n", "\"cid_problem\":null,\"capacity_problem\":null}"},
  };
  for (const auto& c : cases) {
    const std::string dock = "emulator:" + image_ + c.options;
    const auto text = RunZolaria({"--dock", dock, "dock", "probe"}, Env());
    // Even a refused request leaves the status at 0, since the probe's task is to report what it
    // met.
    ASSERT_EQ(text.exit_code, 0) << c.options << ": " << text.err;
    EXPECT_NE(text.out.find(c.text), std::string::npos) << c.options << ": " << text.out;
    const auto json = RunZolaria({"--dock", dock, "dock", "probe", "--json"}, Env());
    ASSERT_EQ(json.exit_code, 0) << c.options << ": " << json.err;
    EXPECT_NE(json.out.find(c.json), std::string::npos) << c.options << ": " << json.out;
  }
}

// --connect runs the card library's connection dialog, as the song manager connects, and ends the
// connection again; the dialog's line and its error box go to the error stream. A connection that
// fails fails the probe (status 1), after all it saw is shown.
TEST_F(DockProbeTest, ConnectAsksForTheCardConnectionThroughTheConnectionDialog) {
  struct Case {
    std::string options;
    bool connected;
  };
  // The two failures differ in kind: refuse=11 has a watch in the dock but turns the connect
  // request down, watch=out has nothing to connect to. To the user both end in the same error box.
  const Case cases[] = {{"", true}, {",refuse=11", false}, {",watch=out", false}};
  for (const auto& c : cases) {
    const std::string dock = "emulator:" + image_ + c.options;
    const auto text = RunZolaria({"--dock", dock, "dock", "probe", "--connect"}, Env());
    ASSERT_EQ(text.exit_code, c.connected ? 0 : 1) << c.options << ": " << text.err;
    // The line for a success is matched only up to "yes", while "no" must be the end of its line.
    EXPECT_NE(text.out.find(c.connected ? "  Card connect:   yes" : "  Card connect:   no\n"), std::string::npos)
        << c.options << ": " << text.out;
    EXPECT_NE(text.err.find("Checking the connection with watch. Please wait...\n"), std::string::npos) << text.err;
    const bool error_shown =
        text.err.find("Communication with the watch failed. Check the connection with the watch.") != std::string::npos;
    // Checked both ways: the box must appear when the connection fails and must stay away when it
    // succeeds.
    EXPECT_EQ(error_shown, !c.connected) << c.options << ": " << text.err;
    const auto json = RunZolaria({"--dock", dock, "dock", "probe", "--connect", "--json"}, Env());
    ASSERT_EQ(json.exit_code, c.connected ? 0 : 1) << c.options << ": " << json.err;
    EXPECT_NE(json.out.find(c.connected ? "\"connected\":true" : "\"connected\":false"), std::string::npos)
        << c.options << ": " << json.out;
  }
  std::ifstream log(dir_ / "zolpipe.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  // The two request codes together show that a connection was opened and also given back, which
  // the probe's own output does not tell.
  EXPECT_NE(text.find("ioctl 0x22003c"), std::string::npos) << "the connect request";
  EXPECT_NE(text.find("ioctl 0x220040"), std::string::npos) << "the connection ended again";

  // Without --connect nothing is connected.
  const auto json = RunZolaria({"--dock", "emulator:" + image_, "dock", "probe", "--json"}, Env());
  // The field has three values: true and false for a connection that was tried, null when none was
  // asked for.
  EXPECT_NE(json.out.find("\"connected\":null"), std::string::npos) << json.out;
}

TEST_F(DockProbeTest, NoDockIsSaidClearlyAndFails) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Three ways to have no dock: none found on the bus, an emulator whose image does not exist, and
  // a kind of dock the program does not know.
  const Case cases[] = {
      // No USB device matches here (this machine has no USB bus, or no dock on it).
      {{"--dock", "usb", "dock", "probe"}, "no dock found"},
      {{"--dock", "emulator:" + (dir_ / "missing.img"), "dock", "probe"}, "missing.img"},
      {{"--dock", "floppy", "dock", "probe"}, "unknown dock"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria(c.args, Env());
    EXPECT_EQ(run.exit_code, 1) << c.args[1] << ": " << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The explanation belongs on the error stream, so a script that reads the output gets nothing
    // instead of half a report.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST_F(DockProbeTest, UnknownArgumentIsAUsageError) {
  const auto run = RunZolaria({"--dock", "emulator:" + image_, "dock", "probe", "--verbose"}, Env());
  // An argument the probe does not know gives status 2 and the usage line, unlike a missing dock,
  // which gives 1.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("dock probe [--json] [--connect]"), std::string::npos) << run.err;
}

TEST_F(DockProbeTest, SaysWhichTransportAnswered) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string transport;
    std::string path_start;
  };
  auto env = Env();
  auto driver_env = Env();
  driver_env["ZOLARIA_TRANSPORT"] = "zoldock";
  // The order of precedence, case by case: zolpipe when nothing is said, the option, the
  // environment variable, and the option over the variable. Both spellings, with a space and with
  // an equals sign, are covered, before and after --dock. The driver's device path is compared
  // only by its start, which holds the USB numbers.
  const Case cases[] = {
      {{"--dock", "emulator:" + image_, "dock", "probe"}, env, "zolpipe", "\\\\.\\ZOLPIPE"},
      {{"--dock", "emulator:" + image_, "--transport", "zoldock", "dock", "probe"}, env, "zoldock", "\\\\?\\USB#VID_1209&PID_7A10#"},
      {{"--dock", "emulator:" + image_, "dock", "probe"}, driver_env, "zoldock", "\\\\?\\USB#VID_1209&PID_7A10#"},
      {{"--transport=zolpipe", "--dock", "emulator:" + image_, "dock", "probe"}, driver_env, "zolpipe", "\\\\.\\ZOLPIPE"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria(c.args, c.env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("  Transport:      " + c.transport + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Dock found at " + c.path_start), std::string::npos) << run.out;
    // The CID must be the same through either transport, as both reach the same card.
    EXPECT_NE(run.out.find("Card CID:       " + cid_ + "\n"), std::string::npos) << run.out;
  }
  auto json_run = RunZolaria({"--dock", "emulator:" + image_, "--transport", "zoldock", "dock", "probe", "--json"}, env);
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  EXPECT_NE(json_run.out.find("\"transport\":\"zoldock\""), std::string::npos) << json_run.out;
  EXPECT_NE(json_run.out.find("\"interface_name\":\"\""), std::string::npos) << "the driver names no interface string";

  // No dock is named here, and the complaint is still about --transport with status 2: a wrong
  // transport name is a usage error, not a failed search for a dock.
  const auto wrong = RunZolaria({"--transport", "kernel", "dock", "probe"}, env);
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.err.find("--transport"), std::string::npos) << wrong.err;
}
