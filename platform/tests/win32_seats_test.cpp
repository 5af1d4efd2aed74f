// The Windows forms of the file seats, under the system's own file API: what the POSIX tests of
// these seats check through FIFOs and resource limits is checked here through what Windows has.
#include <windows.h>

#include "platform/win32/undefine_sdk_names.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/append_file.hpp"
#include "platform/bounded_file.hpp"
#include "platform/c_file.hpp"
#include "platform/confined_path.hpp"
#include "platform/event.hpp"
#include "platform/folder_listing.hpp"
#include "platform/image_file.hpp"
#include "platform/read_only_file.hpp"
#include "platform/replace_file.hpp"
#include "platform/utf8_path.hpp"
#include "testing/temp_folder.hpp"

namespace {

using zolaria::testing::TempFolder;
namespace fs = std::filesystem;

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Win32SeatsTest, ReplacedFilesAreWholeAndNewFilesNeverReplaceAnything) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.ini";
  ASSERT_TRUE(platform::ReplaceFile(file, std::string_view("one")).ok);
  ASSERT_TRUE(platform::ReplaceFile(file, std::string_view("two, longer")).ok);
  EXPECT_EQ(Text(file), "two, longer");
  // A read-only file is replaced and stays read-only.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
  ASSERT_TRUE(platform::ReplaceFile(file, std::string_view("three")).ok);
  EXPECT_EQ(Text(file), "three");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);

  const auto taken = platform::CreateNewFile(file, "new");
  EXPECT_FALSE(taken.ok);
  EXPECT_TRUE(taken.existed);
  EXPECT_EQ(Text(file), "three");
  EXPECT_TRUE(platform::CreateNewFile(folder.path() / "fresh.txt", "new").ok);
  EXPECT_EQ(Text(folder.path() / "fresh.txt"), "new");
  EXPECT_FALSE(platform::ReplaceFile(folder.path(), std::string_view("x")).ok);  // a folder
  // Nothing of the temporary files stays beside them.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(Win32SeatsTest, NewCFilesRefuseATakenName) {
  TempFolder folder;
  const fs::path file = folder.path() / "song.mp3";
  std::FILE* f = platform::OpenNewCFile(file);
  ASSERT_NE(f, nullptr);
  std::fputs("mine", f);
  std::fclose(f);
  errno = 0;
  EXPECT_EQ(platform::OpenNewCFile(file), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Text(file), "mine");
  f = platform::OpenNewCFile(file, true);
  ASSERT_NE(f, nullptr);
  std::fputs("forced", f);
  std::fclose(f);
  EXPECT_EQ(Text(file), "forced");
}

TEST(Win32SeatsTest, TheCardImageIsMappedAndItsWritesAreInTheFileAtOnce) {
  TempFolder folder;
  const fs::path path = folder.path() / "card.img";
  auto created = platform::ImageFile::Create(path, 1 << 20);
  ASSERT_TRUE(created.file) << created.reason;
  EXPECT_EQ(platform::ImageFile::Create(path, 4096).fault, platform::ImageFileFault::Exists);
  EXPECT_TRUE(created.file->mapped());
  const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
  ASSERT_TRUE(created.file->Write(4095, bytes));
  EXPECT_FALSE(created.file->Write((1 << 20) - 2, bytes));  // leaves the file
  // Another reader sees the bytes without a flush: the mapping is the file's cache.
  platform::ReadOnlyFile other(path.string());
  std::vector<uint8_t> seen(5);
  EXPECT_EQ(other.ReadAt(4095, seen).bytes, 5u);
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(other.Status()->size, uint64_t{1} << 20);
  EXPECT_TRUE(other.Status()->regular);
  EXPECT_TRUE(created.file->Flush());
  created.file.reset();
  auto opened = platform::ImageFile::Open(path);
  ASSERT_TRUE(opened.file);
  std::vector<uint8_t> back(5);
  ASSERT_TRUE(opened.file->Read(4095, back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(platform::ImageFile::Open(folder.path()).fault, platform::ImageFileFault::NotRegular);
  EXPECT_EQ(platform::ImageFile::Open(folder.path() / "none.img").fault, platform::ImageFileFault::NotFound);
}

TEST(Win32SeatsTest, BoundedFilesTakeOnlyWhatTheRuleAllows) {
  TempFolder folder;
  const fs::path file = folder.path() / "pattern.chr";
  std::ofstream(file, std::ios::binary) << std::string(200, 'x');
  EXPECT_EQ(platform::ReadBoundedFile(file, {"pattern", 128}).fault, platform::FileFault::TooLarge);
  EXPECT_EQ(platform::ReadBoundedFile(folder.path(), {"pattern", 128}).fault, platform::FileFault::Folder);
  EXPECT_EQ(platform::ReadBoundedFile(folder.path() / "none", {"pattern", 128}).fault, platform::FileFault::NotFound);
  const auto read = platform::ReadBoundedFile(file, {"pattern", 200});
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(read.bytes.size(), 200u);
  platform::BoundedFile open(file, {"pattern", 200});
  std::vector<uint8_t> tail(10);
  EXPECT_TRUE(open.ReadAt(190, tail));
  EXPECT_FALSE(open.ReadAt(195, tail));  // past the end
}

TEST(Win32SeatsTest, ConfinedFilesStayBelowTheRoot) {
  TempFolder folder;
  const fs::path root = folder.path();
  fs::create_directories(root / "inf" / "Other");
  std::ofstream(root / "inf" / "zoldock.inf") << "[Version]";
  std::string text;
  ASSERT_TRUE(platform::ReadFileBelow(root, "inf/zoldock.inf", 100, text).ok());
  EXPECT_EQ(text, "[Version]");
  EXPECT_EQ(platform::ReadFileBelow(root, "inf/zoldock.inf", 4, text).status, platform::ConfinedStatus::TooLarge);
  EXPECT_EQ(platform::ReadFileBelow(root, "../outside", 100, text).status, platform::ConfinedStatus::BadName);
  EXPECT_EQ(platform::ReadFileBelow(root, "C:/windows/win.ini", 100, text).status, platform::ConfinedStatus::BadName);
  EXPECT_EQ(platform::ReadFileBelow(root, "inf/missing.inf", 100, text).status, platform::ConfinedStatus::Missing);
  EXPECT_EQ(platform::ReadFileBelow(root, "inf/Other", 100, text).status, platform::ConfinedStatus::IsAFolder);
  EXPECT_EQ(platform::ReadFileBelow(root, "inf/zoldock.inf/x", 100, text).status, platform::ConfinedStatus::NotAFolder);

  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolderBelow(root, "inf", entries).ok());
  ASSERT_EQ(entries.size(), 2u);
  const std::string_view pieces[] = {"new ", "text"};
  ASSERT_TRUE(platform::ReplaceFileBelow(root, "inf/zoldock.inf", pieces, true).ok());
  EXPECT_EQ(Text(root / "inf" / "zoldock.inf"), "new text");
  fs::permissions(root / "inf" / "zoldock.inf", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(platform::ReplaceFileBelow(root, "inf/zoldock.inf", pieces, true).status, platform::ConfinedStatus::ReadOnly);
  fs::permissions(root / "inf" / "zoldock.inf", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(platform::RemoveFileBelow(root, "inf/Other").status, platform::ConfinedStatus::IsAFolder);
  ASSERT_TRUE(platform::RemoveFileBelow(root, "inf/zoldock.inf").ok());
  EXPECT_FALSE(fs::exists(root / "inf" / "zoldock.inf"));
}

TEST(Win32SeatsTest, ListingsAndAppendsUseTheSystemsOwnCalls) {
  TempFolder folder;
  fs::create_directory(folder.path() / "sub");
  const fs::path control = folder.path() / "watch.img.control";
  ASSERT_TRUE(platform::AppendToFile(control, "watch-out\n").ok);
  ASSERT_TRUE(platform::AppendToFile(control, "watch-in\n").ok);
  EXPECT_EQ(Text(control), "watch-out\nwatch-in\n");
  EXPECT_FALSE(platform::AppendToFile(folder.path() / "sub", "x").ok);
  const auto listed = platform::ListFolderEntries(folder.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& e : *listed)
    EXPECT_EQ(e.kind, e.name == "sub" ? platform::ListedKind::Folder : platform::ListedKind::File) << e.name;
  EXPECT_FALSE(platform::ListFolderEntries(folder.path() / "gone"));
}

// A name the listing gives is our text (UTF-8) and names the same file again, in a listing and
// when opened: a folder "Café Über" once listed as empty and its songs could not be opened.
TEST(Win32SeatsTest, NamesWithLettersBeyondAsciiNameTheSameFilesAgain) {
  TempFolder folder;
  const fs::path wide_folder = folder.path() / L"Caf\u00e9 \u00dcber";
  ASSERT_TRUE(fs::create_directory(wide_folder));
  std::ofstream(wide_folder / L"Chanson \u00e9 \u00fc.mp3", std::ios::binary) << "ID3";
  const auto top = platform::ListFolderEntries(folder.path());
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ(top->front().name, "Caf\xC3\xA9 \xC3\x9C" "ber");
  const std::string sub = folder.path().string() + "\\" + top->front().name;
  const auto inside = platform::ListFolderEntries(platform::PathFromUtf8(sub));
  ASSERT_TRUE(inside) << "the folder named by the listing's text cannot be listed";
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ(inside->front().name, "Chanson \xC3\xA9 \xC3\xBC.mp3");
  const std::string song = sub + "\\" + inside->front().name;
  platform::ReadOnlyFile file(song);
  EXPECT_TRUE(file.is_open()) << "the listed song cannot be opened";
  // Text that is no UTF-8 (a command line's Western code page) names the same letters.
  EXPECT_TRUE(platform::ReadOnlyFile(folder.path().string() + "\\Caf\xE9 \xDC" "ber\\Chanson \xE9 \xFC.mp3").is_open());
  EXPECT_EQ(platform::PathFromUtf8(sub), wide_folder);
}

}  // namespace

// Events are the system's event objects: the handle a registration carries is a HANDLE that
// another module sets with SetEvent, and one made elsewhere is found by its handle.
TEST(Win32Events, AnEventsHandleIsTheSystemsAndForeignEventsAreFound) {
  auto event = platform::Event::Create(true, false);
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event->handle()));
  EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(::SetEvent(handle));
  EXPECT_TRUE(event->IsSet());
  platform::Event* waited[] = {event.get()};
  EXPECT_EQ(platform::WaitForAny(waited, 0), std::optional<size_t>(0));
  EXPECT_EQ(platform::FindEvent(event->handle()), event) << "one of ours is the same object";

  const HANDLE foreign = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(foreign, nullptr);
  auto found = platform::FindEvent(static_cast<platform::EventHandle>(reinterpret_cast<uintptr_t>(foreign)));
  ASSERT_NE(found, nullptr);
  found->Set();
  EXPECT_EQ(::WaitForSingleObject(foreign, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "set through its duplicate";
  ::CloseHandle(foreign);
  EXPECT_TRUE(found->IsSet()) << "the duplicate keeps the object";
  EXPECT_EQ(platform::FindEvent(0x7FFFFFF0u), nullptr) << "not a handle";

  // The lowest signalled index wins; an auto-reset event so chosen is consumed.
  auto first = platform::Event::Create(false, false);
  auto second = platform::Event::Create(false, true);
  platform::Event* both[] = {first.get(), second.get()};
  first->Set();
  EXPECT_EQ(platform::WaitForAny(both, 0), std::optional<size_t>(0));
  EXPECT_EQ(platform::WaitForAny(both, 0), std::optional<size_t>(1));
  EXPECT_EQ(platform::WaitForAny(both, 0), std::nullopt);
}
