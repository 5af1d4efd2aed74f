#include "remover/driver_remover.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "dock/interface/dock_identity.hpp"
#include "platform/message_box.hpp"
#include "remover/tests/temp_folder.hpp"
#include "testing/environment.hpp"

using namespace remover;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using remover::testing::InodeOf;
using remover::testing::ReadText;
using remover::testing::TempFolder;
using remover::testing::WriteText;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDockId = "VID_ABCD&PID_1234";

const std::string kHead = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n";
const std::string kOtherDevice = "\n[Enum\\\\USB\\\\VID_0000&PID_0001\\\\5&1] 1700000000\n\"Driver\"=\"other\"\n";
// Three instances of one device. The second header spells the device in lower case, which names
// the same key, and instance 3 has no section of its own: it exists only because the header of its
// subkey Deeper names it.
const std::string kDockDevice =
    "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\5&aa&0&1] 1700000000\n\"Class\"=\"USB\"\n"
    "[Enum\\\\USB\\\\vid_abcd&pid_1234\\\\5&aa&0&2] 1700000000\n"
    "[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\5&aa&0&3\\\\Deeper] 1700000000\n\"x\"=dword:00000001\n";
// Begins with its own blank line and ends with a line end, so a section can be left out of a
// concatenation without disturbing its neighbours.
std::string ClassInstance(const std::string& name, const std::string& value_line) {
  return "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\" + name + "] 1700000000\n" + value_line + "\n";
}
const std::string kHub = ClassInstance("0000", "\"NTMPDriver\"=\"usbhub.sys\"");
// The driver's name is in upper case here, and the value's name is in lower case in the next one;
// both must still match zoldock.sys.
const std::string kDockUpper = ClassInstance("0001", "\"NTMPDriver\"=\"ZOLDOCK.SYS\"");
const std::string kDockLower = ClassInstance("0002", "\"ntmpdriver\"=\"zoldock.sys\"");
const std::string kOtherDriver = ClassInstance("0003", "\"NTMPDriver\"=\"otherdrv.sys\"");
const std::string kNoDriverValue = ClassInstance("0004", "\"DriverDesc\"=\"no driver named\"");

const std::string kInstalled =
    kHead + kOtherDevice + kDockDevice + kHub + kDockUpper + kDockLower + kOtherDriver + kNoDriverValue;
// kInstalled without the device's sections and the two class instances that name the driver. The
// rest must keep its order, since the texts are compared as a whole.
const std::string kRemoved = kHead + kOtherDevice + kHub + kOtherDriver + kNoDriverValue;

StringTable TestTable() {
  StringTable table = StringTable::BuiltIn();
  table.Set(kFirstDeviceIdString, kDockId);
  return table;
}

class RemoverTest : public ::testing::Test {
 protected:
  // RunRemover gets no message box as an argument, so the scripted one has to be in place before
  // Run is called.
  void SetUp() override {
    box_ = std::make_shared<platform::ScriptedMessageBox>();
    platform::SetMessageBoxPort(box_);
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  fs::path Root() const { return folder_.path(); }
  fs::path Registry() const { return Root() / "system.reg"; }
  fs::path Drivers() const { return Root() / "drive_c/windows/system32/drivers"; }
  fs::path Inf() const { return Root() / "drive_c/windows/inf"; }

  // Writes the files again even if they are there, so a test can call it a second time to undo a
  // run. The registry must be writable at that point.
  void Install(const std::string& registry) {
    WriteText(Registry(), registry);
    for (const auto& f : DriverFiles()) WriteText(f, "driver");
    for (const auto& f : OtherFiles()) WriteText(f, "other");
  }
  // The INF has two places: under its own name in inf, and in inf/Other with the maker's name put
  // in front, so VELTA and zoldock.inf give VELTAzoldock.inf.
  std::vector<fs::path> DriverFiles() const {
    return {Drivers() / "zoldock.sys", Inf() / "zoldock.inf", Inf() / "Other" / "VELTAzoldock.inf"};
  }
  // Near misses that must survive: inf/Other/zoldock.inf lacks the maker's name, and
  // windows/system/zoldock.sys has the driver's name but lies in the wrong folder.
  std::vector<fs::path> OtherFiles() const {
    return {Drivers() / "usbhub.sys", Inf() / "usb.inf", Inf() / "Other" / "VELTAother.inf",
            Inf() / "Other" / "zoldock.inf", Root() / "drive_c/windows/system/zoldock.sys"};
  }
  RemovalReport Run(const char* command_line, const StringTable& table = TestTable()) {
    return RunRemover(ReadCommandLine(command_line), table, WindowsTree(Root()));
  }
  void ExpectAllThere(const std::string& registry) {
    EXPECT_EQ(ReadText(Registry()), registry);
    for (const auto& f : DriverFiles()) EXPECT_TRUE(fs::exists(f)) << f;
    for (const auto& f : OtherFiles()) EXPECT_TRUE(fs::exists(f)) << f;
  }
  void ExpectRemoved() {
    EXPECT_EQ(ReadText(Registry()), kRemoved);
    for (const auto& f : DriverFiles()) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : OtherFiles()) EXPECT_TRUE(fs::exists(f)) << f;
  }

  TempFolder folder_;
  std::shared_ptr<platform::ScriptedMessageBox> box_;
};

TEST_F(RemoverTest, ASilentRunShowsNothingAndRemovesEverything) {
  Install(kInstalled);
  const auto report = Run("/m");
  EXPECT_TRUE(box_->shown().empty());
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  ExpectRemoved();
}

TEST_F(RemoverTest, AConfirmedRunAsksThenReportsSuccess) {
  Install(kInstalled);
  box_->Answer(MessageAnswer::Ok);
  const auto report = Run("");
  const auto shown = box_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Uninstall VELTA Zolaria USB Driver ?");
  EXPECT_EQ(shown[0].caption, "Uninstaller");
  EXPECT_EQ(shown[0].icon, MessageIcon::Information);
  EXPECT_EQ(shown[0].buttons, MessageButtons::OkCancel);
  EXPECT_EQ(shown[1].text, "Uninstaller SUCCESS.");
  EXPECT_EQ(shown[1].caption, "Uninstaller");
  EXPECT_EQ(shown[1].icon, MessageIcon::Information);
  EXPECT_EQ(shown[1].buttons, MessageButtons::Ok);
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  ExpectRemoved();
}

TEST_F(RemoverTest, CancelRemovesNothing) {
  Install(kInstalled);
  // Equal text alone would not tell an untouched file from one replaced by an identical copy; an
  // unchanged inode number does.
  const auto inode = InodeOf(Registry());
  box_->Answer(MessageAnswer::Cancel);
  const auto report = Run("-q");
  ASSERT_EQ(box_->shown().size(), 1u) << "no result message after Cancel";
  EXPECT_EQ(report.outcome, RemovalOutcome::Cancelled);
  EXPECT_TRUE(report.deleted_keys.empty());
  ExpectAllThere(kInstalled);
  EXPECT_EQ(InodeOf(Registry()), inode);
}

// Deleting a subkey moves the next one down to its index. In the class key, index 0 is the hub and
// stays, so index 1 is read: 0001 goes, 0002 moves to index 1 and is read there. Stepping on to
// index 2 after the deletion would miss it.
TEST_F(RemoverTest, KeysGoInstanceByInstanceReadingTheSameIndexAfterEachDeletion) {
  Install(kInstalled);
  const auto report = Run("/m");
  // Three instances (one only named by its own subkey), then the device key; the two class
  // instances in a row naming the driver in either case, but not the other driver's.
  EXPECT_THAT(report.deleted_keys,
              ::testing::ElementsAre("Enum\\USB\\VID_ABCD&PID_1234\\5&aa&0&1",
                                     "Enum\\USB\\VID_ABCD&PID_1234\\5&aa&0&2",
                                     "Enum\\USB\\VID_ABCD&PID_1234\\5&aa&0&3",
                                     "Enum\\USB\\VID_ABCD&PID_1234",
                                     "System\\CurrentControlSet\\Services\\Class\\usb\\0001",
                                     "System\\CurrentControlSet\\Services\\Class\\usb\\0002"));
  const auto registry = RegistryFile::Load(Registry());
  ASSERT_TRUE(registry);
  EXPECT_FALSE(registry->OpenKey("Enum\\USB\\VID_ABCD&PID_1234"));
  EXPECT_TRUE(registry->OpenKey("Enum\\USB\\VID_0000&PID_0001\\5&1"));
  EXPECT_TRUE(registry->OpenKey(kClassKey)) << "the class key itself stays";
  EXPECT_TRUE(registry->OpenKey(std::string(kClassKey) + "\\0003"));
}

TEST_F(RemoverTest, TheClassKeyStaysWhenItsLastInstanceGoes) {
  // The class key has no section here and exists only through the header of 0001. Once that goes,
  // the key must be written as a section of its own or it would vanish.
  Install(kHead + kDockUpper);
  Run("/m");
  const auto registry = RegistryFile::Load(Registry());
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->OpenKey(kClassKey), kClassKey);
  EXPECT_EQ(registry->EnumKey(kClassKey, 0), std::nullopt);
}

TEST_F(RemoverTest, StarEntriesTouchNothing) {
  // Bait for a table read literally: a device key and a driver value named "*", and an empty
  // driver value that would match if a star were turned into an empty name.
  const std::string registry = kHead +
                               "\n[Enum\\\\USB\\\\*\\\\inst] 1700000000\n" +
                               ClassInstance("0000", "\"NTMPDriver\"=\"*\"") +
                               ClassInstance("0001", "\"NTMPDriver\"=\"\"");
  Install(registry);
  // The same bait for the file lists; the file VELTA is what the maker's name followed by an empty
  // INF name would give.
  WriteText(Drivers() / "*", "x");
  WriteText(Inf() / "*", "x");
  WriteText(Inf() / "Other" / "VELTA*", "x");
  WriteText(Inf() / "Other" / "VELTA", "x");
  const auto inode = InodeOf(Registry());
  StringTable table = TestTable();
  for (int k = 0; k < kEntriesPerList; ++k) {
    table.Set(kFirstDeviceIdString + k, "*");
    table.Set(kFirstDriverFileString + k, "*");
    table.Set(kFirstInfFileString + k, "*");
  }
  box_->Answer(MessageAnswer::Ok);
  const auto report = Run("", table);
  // Having nothing to do counts as success, so Removed does not mean that something was deleted.
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  EXPECT_TRUE(report.deleted_keys.empty());
  EXPECT_TRUE(report.deleted_files.empty());
  ExpectAllThere(registry);
  EXPECT_EQ(InodeOf(Registry()), inode) << "an unchanged registry is not rewritten";
  for (const auto& f : {Drivers() / "*", Inf() / "*", Inf() / "Other" / "VELTA*", Inf() / "Other" / "VELTA"})
    EXPECT_TRUE(fs::exists(f)) << f;
}

// With an empty maker's name the copy's name would come out as plain zoldock.inf, which exists in
// inf/Other and must stay. So a missing maker's name has to skip the copy, not shorten its name.
TEST_F(RemoverTest, WithoutAMakerNameNoInfCopyIsDeleted) {
  for (const char* maker : {"*", ""}) {
    SCOPED_TRACE(maker);
    Install(kInstalled);
    StringTable table = TestTable();
    table.Set(kMakerNameString, maker);
    EXPECT_EQ(Run("/m", table).outcome, RemovalOutcome::Removed);
    EXPECT_FALSE(fs::exists(Inf() / "zoldock.inf"));
    EXPECT_TRUE(fs::exists(Inf() / "Other" / "zoldock.inf")) << "not the INF's copy";
    EXPECT_TRUE(fs::exists(Inf() / "Other" / "VELTAzoldock.inf"));
  }
}

TEST_F(RemoverTest, OptionDChangesNothingInTheRemoval) {
  Install(kInstalled);
  const auto plain = Run("/m");
  const std::string after_plain = ReadText(Registry());
  Install(kInstalled);
  const auto with_d = Run("/m -D");
  EXPECT_EQ(ReadText(Registry()), after_plain);
  EXPECT_EQ(with_d.deleted_keys, plain.deleted_keys);
  EXPECT_EQ(with_d.deleted_files, plain.deleted_files);
  ExpectRemoved();
  EXPECT_FALSE(fs::exists(Root() / "drive_c/windows/WININIT.INI")) << "no self-deletion is scheduled";
}

TEST_F(RemoverTest, NothingInstalledStillReportsSuccessAndLeavesTheFileAlone) {
  const std::string unrelated = ReadText(std::string(REMOVER_FIXTURES) + "/unrelated.reg");
  ASSERT_FALSE(unrelated.empty());
  WriteText(Registry(), unrelated);
  const auto inode = InodeOf(Registry());
  box_->Answer(MessageAnswer::Ok);
  const auto report = Run("");
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  ASSERT_EQ(box_->shown().size(), 2u);
  EXPECT_EQ(box_->shown()[1].text, "Uninstaller SUCCESS.");
  EXPECT_EQ(ReadText(Registry()), unrelated);
  EXPECT_EQ(InodeOf(Registry()), inode);
}

TEST_F(RemoverTest, UnrelatedKeysComeBackByteForByteAroundTheRemovedOnes) {
  const std::string unrelated = ReadText(std::string(REMOVER_FIXTURES) + "/unrelated.reg");
  // The dock's keys sit between unrelated ones; Wine's link leads to the class key.
  const std::string dock_keys =
      "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\5&1&0&1] 1700000000\n#time=1da1a2b3c4d5e6f\n"
      "\"Mfg\"=\"VELTA \\\"Zolaria\\\"\"\n"
      "\n[System\\\\ControlSet001\\\\Services\\\\Class\\\\usb\\\\0001] 1700000000\n"
      "\"NTMPDriver\"=str(2):\"Zoldock.Sys\"\n";
  // The search finds the line end before the blank line; adding 1 keeps that line end in the first
  // part. The inserted text starts with its own blank line and ends with a line end, so cutting it
  // out again restores the original exactly.
  const size_t at = unrelated.find("\n\n[Software\\\\Classes") + 1;
  WriteText(Registry(), unrelated.substr(0, at) + dock_keys + unrelated.substr(at));
  const auto report = Run("/m");
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  // The class instance is written under ControlSet001 but reported under CurrentControlSet: the
  // report keeps the path the remover asked for, not the one the link leads to. The driver value
  // also matches as str(2) and in mixed case.
  EXPECT_THAT(report.deleted_keys,
              ::testing::ElementsAre("Enum\\USB\\VID_ABCD&PID_1234\\5&1&0&1", "Enum\\USB\\VID_ABCD&PID_1234",
                                     "System\\CurrentControlSet\\Services\\Class\\usb\\0001"));
  EXPECT_EQ(ReadText(Registry()), unrelated);
}

TEST_F(RemoverTest, DriverValuesThatDoNotReadAsTheDriverStay) {
  // Instance 0002 and the second driver entry both hold this name, so they are equal in full; the
  // value must still not match, because it is too long to be read.
  const std::string long_name(300, 'z');
  const std::string registry = kHead +
                               ClassInstance("0000", "\"NTMPDriver\"=dword:00000001") +
                               ClassInstance("0001", "\"NTMPDriver\"=\"zoldock.sys \"") +
                               ClassInstance("0002", "\"NTMPDriver\"=\"" + long_name + "\"") +
                               ClassInstance("0003", "\"NTMPDriver\"=hex(1):7a,00,6f,00,6c,00,64,00,6f,00,63,00,\\\n"
                                                     "  6b,00,2e,00,73,00,79,00,73,00,00,00");
  Install(registry);
  StringTable table = TestTable();
  table.Set(kFirstDriverFileString + 1, long_name);  // longer than the value buffer
  const auto report = Run("/m", table);
  // 0000 is a number, 0001 has a trailing space and 0002 is too long. 0003 goes, since a string
  // written as a list of bytes is decoded before it is compared.
  EXPECT_THAT(report.deleted_keys, ::testing::ElementsAre("System\\CurrentControlSet\\Services\\Class\\usb\\0003"));
}

// A link into nowhere is a subkey that does not open: the enumeration passes over it and the
// subkeys after it still go.
TEST_F(RemoverTest, SubkeysThatDoNotOpenArePassedOver) {
  std::string target;
  for (char c : std::string("\\Registry\\Machine\\Nowhere")) {
    char hex[8];
    // Link targets are stored as UTF-16 in little-endian order, so an ASCII character is its own
    // byte and a zero: R becomes 52,00.
    std::snprintf(hex, sizeof hex, "%02x,00,", static_cast<unsigned char>(c));
    target += hex;
  }
  target.resize(target.size() - 1);
  const std::string dangling = " 1700000000\n#link\n\"SymbolicLinkValue\"=hex(6):" + target + "\n";
  // 0-link sorts before 1 and 2, so the enumeration first meets the subkey that does not open and
  // has to step past it to index 1.
  const std::string registry = kHead + "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\0-link]" + dangling +
                               "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\1] 1700000000\n" +
                               "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234\\\\2] 1700000000\n" +
                               "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\0000]" + dangling +
                               kDockUpper + kDockLower;
  Install(registry);
  const auto report = Run("/m");
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  // 0-link is not listed although it goes: deleting the device key takes it along. The class key
  // stays, and so does its 0000.
  EXPECT_THAT(report.deleted_keys,
              ::testing::ElementsAre("Enum\\USB\\VID_ABCD&PID_1234\\1", "Enum\\USB\\VID_ABCD&PID_1234\\2",
                                     "Enum\\USB\\VID_ABCD&PID_1234",
                                     "System\\CurrentControlSet\\Services\\Class\\usb\\0001",
                                     "System\\CurrentControlSet\\Services\\Class\\usb\\0002"));
  const auto after = RegistryFile::Load(Registry());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->EnumKey(kClassKey, 0), "0000") << "the instance that does not open stays";
  EXPECT_EQ(after->EnumKey(kClassKey, 1), std::nullopt);
}

// A registry that cannot be parsed or saved must leave the driver files in place too, so that a
// failed run does not end with half of the driver gone.
TEST_F(RemoverTest, AnUnreadableOrUnwritableRegistryFailsAndLosesNothing) {
  const struct {
    const char* what;
    std::string registry;
    bool read_only;
  } cases[] = {
      {"read-only", kInstalled, true},
      {"malformed line", kInstalled + "garbage\n", false},
      {"unterminated string", kInstalled + "[X] 1\n\"v\"=\"open\n", false},
      {"no header", kInstalled.substr(kInstalled.find('\n') + 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install(c.registry);
    fs::permissions(Registry(), fs::perms(c.read_only ? 0444 : 0644));
    box_->Clear();
    box_->Answer(MessageAnswer::Ok);
    const auto report = Run("");
    EXPECT_EQ(report.outcome, RemovalOutcome::Failed);
    EXPECT_FALSE(report.error.empty());
    // A read-only file can still be read and its keys found, but the report lists what went from
    // the disk, and that is nothing.
    EXPECT_TRUE(report.deleted_keys.empty());
    EXPECT_TRUE(report.deleted_files.empty());
    const auto shown = box_->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "Uninstaller FAILURE.");
    EXPECT_EQ(shown[1].caption, "Uninstaller");
    EXPECT_EQ(shown[1].icon, MessageIcon::Warning);
    EXPECT_EQ(shown[1].buttons, MessageButtons::Ok);
    ExpectAllThere(c.registry);
    fs::permissions(Registry(), fs::perms(0644));
  }
}

TEST_F(RemoverTest, AMissingRegistryFailsAndASilentFailureShowsNothing) {
  for (const auto& f : DriverFiles()) WriteText(f, "driver");
  box_->Answer(MessageAnswer::Ok);
  EXPECT_EQ(Run("").outcome, RemovalOutcome::Failed);
  ASSERT_EQ(box_->shown().size(), 2u);
  EXPECT_EQ(box_->shown()[1].text, "Uninstaller FAILURE.");
  for (const auto& f : DriverFiles()) EXPECT_TRUE(fs::exists(f));

  box_->Clear();
  Install(kInstalled);
  fs::permissions(Registry(), fs::perms(0444));
  EXPECT_EQ(Run("/m").outcome, RemovalOutcome::Failed);
  EXPECT_TRUE(box_->shown().empty());
  ExpectAllThere(kInstalled);
}

TEST_F(RemoverTest, ADriverFileThatStaysIsAFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes from a read-only folder";
  Install(kInstalled);
  // On POSIX systems deleting a file needs write permission on its folder, not on the file, so
  // this keeps zoldock.sys from going.
  fs::permissions(Drivers(), fs::perms(0555));
  const auto report = Run("/m");
  fs::permissions(Drivers(), fs::perms(0755));
  EXPECT_EQ(report.outcome, RemovalOutcome::Failed);
  EXPECT_THAT(report.files_left, ::testing::ElementsAre(Drivers() / "zoldock.sys"));
  EXPECT_FALSE(fs::exists(Inf() / "zoldock.inf")) << "the other files still go";
  // The registry changes stand although a file could not be deleted: a failed outcome does not
  // mean that the keys were put back.
  EXPECT_EQ(ReadText(Registry()), kRemoved);
}

// Everything below a folder, each file with its text.
std::map<fs::path, std::string> Snapshot(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  // is_regular_file follows links, so links are ruled out separately. The iterator does not
  // descend into linked folders by default.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink()) files[e.path()] = ReadText(e.path());
  return files;
}

// A folder of the Windows tree that is a link may lead anywhere: the run refuses before it
// changes anything, inside the tree or where the link leads.
TEST_F(RemoverTest, AFolderThatIsALinkRefusesTheRunAndNothingChanges) {
  for (const char* folder : {"drive_c", "drive_c/windows", "drive_c/windows/system32", "drive_c/windows/system32/drivers",
                             "drive_c/windows/inf", "drive_c/windows/inf/Other"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(Root());
    fs::create_directories(Root());
    Install(kInstalled);
    TempFolder outside;
    fs::rename(Root() / folder, outside.path() / "moved");
    // The link leads to the moved folder, so the old paths still resolve and a deletion through
    // them would succeed; it takes the refusal to keep the files.
    fs::create_directory_symlink(outside.path() / "moved", Root() / folder);
    const auto before = Snapshot(outside.path());
    ASSERT_FALSE(before.empty());
    const auto inode = InodeOf(Registry());
    box_->Clear();
    box_->Answer(MessageAnswer::Ok);
    const auto report = Run("");
    EXPECT_EQ(report.outcome, RemovalOutcome::Failed);
    EXPECT_THAT(report.error, ::testing::HasSubstr((Root() / folder).string() + " is a symbolic link"));
    EXPECT_TRUE(report.deleted_keys.empty());
    EXPECT_TRUE(report.deleted_files.empty());
    ASSERT_EQ(box_->shown().size(), 2u);
    EXPECT_EQ(box_->shown()[1].text, "Uninstaller FAILURE.");
    EXPECT_EQ(Snapshot(outside.path()), before);
    ExpectAllThere(kInstalled);
    EXPECT_EQ(InodeOf(Registry()), inode);
    fs::remove(Root() / folder);
  }
}

// A system.reg that is a link, a folder or a FIFO is not the registry: the run stops at once,
// says why, and changes nothing; a FIFO is never waited on.
TEST_F(RemoverTest, ARegistryThatIsNoPlainFileRefusesTheRun) {
  TempFolder outside;
  const fs::path target = outside.path() / "real.reg";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"link", [&] { WriteText(target, kInstalled); fs::create_symlink(target, Registry()); },
       Registry().string() + " is a symbolic link"},
      {"folder", [&] { fs::create_directories(Registry()); }, Registry().string() + " is a folder"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(Registry().c_str(), 0644), 0); },
       Registry().string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install(kInstalled);
    fs::remove(Registry());
    c.make();
    box_->Clear();
    box_->Answer(MessageAnswer::Ok);
    const auto report = Run("");
    EXPECT_EQ(report.outcome, RemovalOutcome::Failed);
    EXPECT_THAT(report.error, ::testing::HasSubstr(c.says));
    EXPECT_TRUE(report.deleted_files.empty());
    for (const auto& f : DriverFiles()) EXPECT_TRUE(fs::exists(f)) << f;
    // remove_all copes with the three kinds alike and does not follow a link, so real.reg is still
    // there for the check after the loop.
    fs::remove_all(Registry());
  }
  EXPECT_EQ(ReadText(target), kInstalled);
  EXPECT_EQ(Snapshot(outside.path()).size(), 1u) << "no temporary file beside the link's target";
}

// Gives what follows a section's header: the time, the #link mark and the target as UTF-16 bytes.
// The target must not be empty, as the last comma is cut off.
std::string LinkTo(const std::string& target) {
  std::string hex;
  for (char c : target) {
    char byte[8];
    // The cast matters where char is signed: a byte above 0x7f would be widened as a negative
    // number and print as eight digits. Six characters and the closing zero fit in the eight
    // bytes.
    std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
    hex += byte;
  }
  hex.resize(hex.size() - 1);
  return " 1700000000\n#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
}

// A device key linked to Software once took every key under Software with it.
TEST_F(RemoverTest, ADockKeyThatIsARegistryLinkGoesItselfAndWhatItLeadsToStays) {
  // Two of these keys name the driver themselves, so a removal that followed the links below would
  // find them and delete them.
  const std::string software =
      "\n[Software\\\\Classes\\\\txtfile] 1700000000\n@=\"Text\"\n"
      "\n[Software\\\\Vendor\\\\Driver] 1700000000\n\"NTMPDriver\"=\"zoldock.sys\"\n"
      "\n[Software\\\\Vendor\\\\Pool\\\\0000] 1700000000\n\"NTMPDriver\"=\"zoldock.sys\"\n";
  const std::string registry = kHead + software + kOtherDevice + "\n[Enum\\\\USB\\\\VID_ABCD&PID_1234]" +
                               LinkTo("\\Registry\\Machine\\Software") +
                               "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\0005]" +
                               LinkTo("\\Registry\\Machine\\Software\\Vendor\\Driver");
  Install(registry);
  auto report = Run("/m");
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  // Instance 0005 has no driver value in its own section, only the link. It is recognised by the
  // value read at the link's target, and then the link key itself is deleted.
  EXPECT_THAT(report.deleted_keys,
              ::testing::ElementsAre("Enum\\USB\\VID_ABCD&PID_1234",
                                     "System\\CurrentControlSet\\Services\\Class\\usb\\0005"));
  // What is left: Software whole, the other device, and the emptied class key as a key of its own.
  const std::string kept = kHead + software + kOtherDevice;
  const std::string after = ReadText(Registry());
  ASSERT_TRUE(after.starts_with(kept)) << after;
  EXPECT_TRUE(std::regex_match(after.substr(kept.size()),
                               std::regex(R"(\n\[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\] [0-9]+\n#time=[0-9a-f]+\n)")))
      << after.substr(kept.size());

  // A class key that is a link holds another key's subkeys: none of them is the driver's.
  const std::string linked_class =
      kHead + software + "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb]" +
      LinkTo("\\Registry\\Machine\\Software\\Vendor\\Pool");
  // Pool\0000 names the driver, so following the class key's link would delete a key of Software.
  Install(linked_class);
  report = Run("/m");
  EXPECT_EQ(report.outcome, RemovalOutcome::Removed);
  EXPECT_TRUE(report.deleted_keys.empty());
  EXPECT_EQ(ReadText(Registry()), linked_class);
}

TEST(RemoverStringTableTest, TheBuiltInTableNamesTheDocksDriver) {
  zolaria::testing::UnsetEnv("ZOLARIA_DOCK_ID");
  auto table = StringTable::BuiltIn();
  EXPECT_EQ(table.Text(kMakerNameString), "VELTA");
  EXPECT_EQ(table.Text(kQuestionString), "Uninstall VELTA Zolaria USB Driver ?");
  EXPECT_EQ(table.Text(kCaptionString), "Uninstaller");
  EXPECT_EQ(table.Text(kSuccessString), "Uninstaller SUCCESS.");
  EXPECT_EQ(table.Text(kFailureString), "Uninstaller FAILURE.");
  EXPECT_EQ(table.Entry(kFirstDriverFileString), "zoldock.sys");
  EXPECT_EQ(table.Entry(kFirstInfFileString), "zoldock.inf");
  EXPECT_EQ(table.Entry(kFirstDeviceIdString), dock::DockRegistryText(dock::BuiltInDockIdentity()));
  for (int k = 1; k < kEntriesPerList; ++k) {
    EXPECT_EQ(table.Text(kFirstDriverFileString + k), "*");
    EXPECT_EQ(table.Entry(kFirstDriverFileString + k), std::nullopt);
    EXPECT_EQ(table.Entry(kFirstInfFileString + k), std::nullopt);
    EXPECT_EQ(table.Entry(kFirstDeviceIdString + k), std::nullopt);
  }
  EXPECT_EQ(table.Entry(99), std::nullopt) << "a missing entry is empty, never \"\"";

  // A stray setting in the environment never points the remover at another device.
  zolaria::testing::SetEnv("ZOLARIA_DOCK_ID", "abcd:12");
  EXPECT_EQ(StringTable::BuiltIn().Entry(kFirstDeviceIdString), dock::DockRegistryText(dock::BuiltInDockIdentity()));
  EXPECT_EQ(StringTable::BuiltIn().Text(kQuestionString), "Uninstall VELTA Zolaria USB Driver ?");
  zolaria::testing::UnsetEnv("ZOLARIA_DOCK_ID");
}

TEST(RemoverStringTableTest, AnExplicitDeviceIsRemovedAndNamedInTheQuestion) {
  // The numbers are padded to four upper-case hex digits, so 0x0012 becomes 0012 and not 12, in
  // the form the registry's device keys use.
  const auto table = StringTable::BuiltIn(dock::DockIdentity{0xABCD, 0x0012});
  EXPECT_EQ(table.Entry(kFirstDeviceIdString), "VID_ABCD&PID_0012");
  EXPECT_THAT(table.Text(kQuestionString), ::testing::StartsWith("Uninstall VELTA Zolaria USB Driver ?"));
  EXPECT_THAT(table.Text(kQuestionString), ::testing::HasSubstr("VID_ABCD&PID_0012"));
  EXPECT_THAT(table.Text(kQuestionString),
              ::testing::HasSubstr(dock::DockRegistryText(dock::BuiltInDockIdentity())));
  // Giving the build's own device explicitly has the same effect on the question as giving none:
  // nothing is added to it.
  const auto same = StringTable::BuiltIn(dock::BuiltInDockIdentity());
  EXPECT_EQ(same.Text(kQuestionString), "Uninstall VELTA Zolaria USB Driver ?") << "the build's own device";
}

}  // namespace
