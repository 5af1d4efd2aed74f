// The installed program end to end: options, the terminal message box and the exit code.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "dock/interface/dock_identity.hpp"
#include "remover/tests/temp_folder.hpp"

using remover::testing::ReadText;
using remover::testing::TempFolder;
using remover::testing::WriteText;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Three keys: the device abcd:1234, a class entry for another driver, and a class entry whose
// NTMPDriver is zoldock.sys. The doubled backslashes in the file take four in these literals.
const std::string kRegistry =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n"
    "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\5&1&0&1] 1700000000\n\"Class\"=\"USB\"\n"
    "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\0000] 1700000000\n\"NTMPDriver\"=\"usbhub.sys\"\n"
    "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\0001] 1700000000\n\"NTMPDriver\"=\"zoldock.sys\"\n";
// What remains of kRegistry after a removal: the device key and the zoldock.sys entry are gone,
// the usbhub.sys entry is untouched.
const std::string kAfter =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n"
    "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\0000] 1700000000\n\"NTMPDriver\"=\"usbhub.sys\"\n";

// The emptied "Enum\USB" stays as a key of its own, with a time of its own.
std::string WithoutStayingParent(const std::string& text) {
  // Both numbers can differ from run to run, so the block is cut out before comparing with kAfter.
  // Text without such a block comes back unchanged.
  return std::regex_replace(text, std::regex(R"(\n\[Enum\\\\USB\] [0-9]+\n#time=[0-9a-f]+\n)"), "");
}

struct Result {
  // Stays -1 when the program did not exit normally, for example when a signal ended it, so it
  // matches none of the expected codes.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Gives each test a fresh tree with the registry and driver file in place, and runs the program on
// it through the shell.
class ZolremoveProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(Root() / "system.reg", kRegistry);
    WriteText(Driver(), "driver");
  }
  // A subfolder, so that the captured output files lie beside the tree and not in it.
  fs::path Root() const { return tree_.path() / "prefix"; }
  fs::path Driver() const { return Root() / "drive_c/windows/system32/drivers/zoldock.sys"; }

  // Folders come from mkdtemp, so they need no quoting beyond plain single quotes.
  Result Run(const std::string& args, const std::string& env = "") {
    const auto out = tree_.path() / "out.txt";
    const auto err = tree_.path() / "err.txt";
    // Both variables are cleared first so that the caller's environment cannot steer the run;
    // assignments in `env` come after that and do apply. Input from /dev/null means no terminal
    // and no answer to a question. The redirections truncate, so a second run in one test does not
    // see the first one's output.
    const std::string command = "env -u WINEPREFIX -u ZOLARIA_DOCK_ID " + env + " '" + ZOLREMOVE_PATH + "' " +
                                args + " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    Result r;
    // std::system returns a wait status, from which the exit code must be extracted.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }

  TempFolder tree_;
};

TEST_F(ZolremoveProgramTest, ASilentRunRemovesTheDriverQuietly) {
  // The lower-case abcd:1234 has to match VID_ABCD&PID_1234 in the registry.
  const auto r = Run("--root '" + Root().string() + "' --device abcd:1234 /m");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(WithoutStayingParent(ReadText(Root() / "system.reg")), kAfter);
  EXPECT_FALSE(fs::exists(Driver()));
}

TEST_F(ZolremoveProgramTest, TheWinePrefixIsTheDefaultTree) {
  // Without --root the tree comes from WINEPREFIX. This also covers the other spellings, -Mute and
  // --device=.
  const auto r = Run("-Mute --device=ABCD:1234", "WINEPREFIX='" + Root().string() + "'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(WithoutStayingParent(ReadText(Root() / "system.reg")), kAfter);
}

TEST_F(ZolremoveProgramTest, WithoutATerminalTheQuestionIsShownAndNobodyConfirmsIt) {
  const auto r = Run("--root='" + Root().string() + "' --device abcd:1234 -D");
  // A question nobody confirms is a cancelled run, not a failure, so the code is 0.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("Uninstaller: Uninstall VELTA Zolaria USB Driver ?"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("SUCCESS")));
  EXPECT_EQ(ReadText(Root() / "system.reg"), kRegistry);
  EXPECT_TRUE(fs::exists(Driver()));
}

// The build's own device identifier is the one removed; a setting in the environment changes
// nothing, only --device does, and the question then names the device.
TEST_F(ZolremoveProgramTest, OnlyAnExplicitOptionRemovesAnotherDevice) {
  const std::string built_in = dock::DockRegistryText(dock::BuiltInDockIdentity());
  // A second device key, under the built-in identifier, so the run has one key to remove and one
  // to leave.
  const std::string own = "\n[Enum\\\\USB\\\\" + built_in + "\\\\5&9&0&1] 1700000000\n";
  WriteText(Root() / "system.reg", kRegistry + own);
  auto r = Run("--root '" + Root().string() + "' /m", "ZOLARIA_DOCK_ID=abcd:1234");
  EXPECT_EQ(r.exit_code, 0);
  const std::string after = ReadText(Root() / "system.reg");
  EXPECT_THAT(after, HasSubstr("VID_ABCD&PID_1234")) << "another device's keys stay";
  EXPECT_THAT(after, ::testing::Not(HasSubstr(built_in + "\\\\5&9&0&1")));

  r = Run("--root '" + Root().string() + "' --device abcd:1234");
  EXPECT_EQ(r.exit_code, 0) << "nobody confirmed: cancelled";
  EXPECT_THAT(r.out, HasSubstr("Uninstall VELTA Zolaria USB Driver ?"));
  EXPECT_THAT(r.out, HasSubstr("VID_ABCD&PID_1234"));
  // With no --device the question must not show an identifier.
  r = Run("--root '" + Root().string() + "'");
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("VID_")));

  // In turn: no value, an empty value, no colon, five digits where 16 bits hold at most four hex
  // digits, and a part that is not hexadecimal.
  for (const char* bad : {"--device", "--device=", "--device abcd", "--device 12345:1", "--device=abcd:xyz"}) {
    SCOPED_TRACE(bad);
    // Earlier runs changed the file; it is reset so the comparison below can show that nothing was
    // touched.
    WriteText(Root() / "system.reg", kRegistry);
    // The bad option goes last, so that a bare --device really has no argument after it. The
    // message is expected on stderr despite the /m.
    r = Run("--root '" + Root().string() + "' /m " + bad);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("--device needs"));
    EXPECT_EQ(ReadText(Root() / "system.reg"), kRegistry);
  }
}

// A failed removal ends with 1 and changes nothing; a bad option with 2. A silent run prints
// nothing either way.
TEST_F(ZolremoveProgramTest, AFailedRemovalEndsWithOneAndChangesNothing) {
  fs::permissions(Root() / "system.reg", fs::perms(0444));
  auto r = Run("--root '" + Root().string() + "' --device abcd:1234 /m");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "") << "a silent run prints nothing, failure included";
  EXPECT_EQ(ReadText(Root() / "system.reg"), kRegistry);
  // The driver must outlast a registry that cannot be updated, or the tree would be left half
  // removed.
  EXPECT_TRUE(fs::exists(Driver()));

  // The file has to go first, because a link cannot be created over an existing name.
  fs::remove(Root() / "system.reg");
  fs::create_directory_symlink(tree_.path(), Root() / "system.reg");
  r = Run("--root '" + Root().string() + "' --device abcd:1234 /m");
  EXPECT_EQ(r.exit_code, 1) << "a registry that is a link is refused";
  EXPECT_TRUE(fs::exists(Driver()));

  r = Run("--root");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("--root needs a folder"));
}

}  // namespace
