/*
 * Checks the registry file both as text and as a tree of keys, using strings parsed in memory and,
 * for loading and saving, files in a temporary folder. Parsing keeps the text so that Text gives
 * it back unchanged; lookups ignore case and follow links; DeleteKey changes the text, and Save
 * writes it. Since a later reader sees just the saved text, several tests parse Text again and
 * compare the answers. Two tests use random input with fixed seeds, so a failure can be repeated.
 */
#include "remover/registry_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <regex>

#include "remover/tests/temp_folder.hpp"

using namespace remover;
using remover::testing::ReadText;
using remover::testing::TempFolder;
using remover::testing::WriteText;
using namespace std::string_literals;

namespace {

std::string Fixture() { return ReadText(std::string(REMOVER_FIXTURES) + "/unrelated.reg"); }

// A text that does not parse is recorded as a failure, and a registry with just the header is
// returned, so the caller can go on without touching an empty optional.
RegistryFile Parsed(const std::string& text) {
  std::string error;
  auto file = RegistryFile::Parse(text, &error);
  EXPECT_TRUE(file.has_value()) << error;
  return file ? std::move(*file) : *RegistryFile::Parse("WINE REGISTRY Version 2\n");
}

// Nothing may be normalised: Windows line ends, a missing last line end, indentation, several
// blank lines and comments come back as they were read.
TEST(RegistryFileTest, TextComesBackByteForByte) {
  const std::string texts[] = {
      Fixture(),
      "WINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n\r\n[A\\\\B] 1\r\n\"x\"=\"1\"\r\n",
      "WINE REGISTRY Version 2\n[A] 1\n\"x\"=hex:01,\\\n  02",  // no line end at the end
      "WINE REGISTRY Version 2\n",
      "WINE REGISTRY Version 2\n\n\n; only comments\n#arch=win64\n\n",
      "WINE REGISTRY Version 2\n  [Indented\\\\Key] 1\n\t\"v\"=dword:00000001\n\n\n\n[Next]\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Parsed(text).Text(), text);
  }
  ASSERT_FALSE(Fixture().empty());
}

TEST(RegistryFileTest, BrokenTextIsRefusedWithTheLine) {
  const struct {
    // A std::string, since the last case holds a zero byte; its s suffix keeps the text from
    // ending there.
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "not a registry file"},
      {"REGEDIT4\n[A]\n", "not a registry file"},
      {"WINE REGISTRY Version 1\n", "not a registry file"},
      {"WINE REGISTRY Version 2\n\"x\"=\"1\"\n", "line 2: value outside any key"},
      {"WINE REGISTRY Version 2\n[A] 1\nx=1\n", "line 3: unrecognised line"},
      {"WINE REGISTRY Version 2\n[A] 1\n\"x\"=\"open\n", "line 3: malformed value"},
      {"WINE REGISTRY Version 2\n[A] 1\n\"x\"=hex:01,\\\n", "line 3: malformed value"},
      {"WINE REGISTRY Version 2\n[A\\\\] 1\n", "line 2: malformed key name"},
      {"WINE REGISTRY Version 2\n[A 1\n", "line 2: malformed key name"},
      // Not a blank line: read as one, a deletion's new header after it would be lost.
      {"WINE REGISTRY Version 2\n[A] 1\n\0 name [x]\n[B\\\\C] 2\n"s, "line 3: unrecognised line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(RegistryFile::Parse(c.text, &error).has_value());
    EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
  }
}

TEST(RegistryFileTest, KeysOpenWithoutRegardToCaseIncludingKeysOnlyNamedInLongerPaths) {
  const auto reg = Parsed(Fixture());
  EXPECT_EQ(reg.OpenKey("ENUM\\usb\\vid_0000&pid_0001"), "Enum\\USB\\VID_0000&PID_0001");
  EXPECT_EQ(reg.OpenKey("software\\odd\\NAME [WITH] BRACKETS"), "Software\\Odd\\Name [with] brackets");
  EXPECT_EQ(reg.OpenKey("Enum\\USB\\VID_0000"), std::nullopt) << "a name's beginning is not a key";
  EXPECT_EQ(reg.OpenKey("Enum\\Missing"), std::nullopt);
  // An empty name between two separators matches nothing and is not skipped.
  EXPECT_EQ(reg.OpenKey("Enum\\\\USB"), std::nullopt);
  // The root is the empty path, and it opens, so nullopt and an empty string mean different things
  // to a caller.
  EXPECT_EQ(reg.OpenKey(""), "");
}

TEST(RegistryFileTest, SubkeysEnumerateByIndexInNameOrder) {
  const auto reg = Parsed(Fixture());
  std::vector<std::string> top;
  for (size_t i = 0; auto name = reg.EnumKey("", i); ++i) top.push_back(*name);
  EXPECT_THAT(top, ::testing::ElementsAre("Enum", "Software", "System"));
  EXPECT_EQ(reg.EnumKey("enum", 0), "Root");
  EXPECT_EQ(reg.EnumKey("enum", 1), "USB");
  EXPECT_EQ(reg.EnumKey("enum", 2), std::nullopt);
  EXPECT_EQ(reg.EnumKey("Enum\\Root\\Legacy_Beep\\0000", 0), std::nullopt);
  EXPECT_EQ(reg.EnumKey("Nowhere", 0), std::nullopt);
  // Sections naming the same key in another case are one key.
  const auto dup = Parsed("WINE REGISTRY Version 2\n[K\\\\b] 1\n[K\\\\A] 1\n[k\\\\B\\\\x] 1\n");
  // The order goes by name without regard to case, not by section: A comes before b, although its
  // section is second. The third section adds no key at this level, and the first spelling, b, is
  // kept.
  EXPECT_EQ(dup.EnumKey("k", 0), "A");
  EXPECT_EQ(dup.EnumKey("k", 1), "b");
  EXPECT_EQ(dup.EnumKey("k", 2), std::nullopt);
}

TEST(RegistryFileTest, ValuesReadDecoded) {
  const auto reg = Parsed(Fixture());
  const std::string open = "software\\CLASSES\\*\\shell\\open";
  EXPECT_EQ(reg.QueryValue(open, "ACCENT")->text, "caf\xc3\xa9 cr\xc3\xa8me");
  // The empty name asks for the key's default value, which the file writes as @.
  EXPECT_EQ(reg.QueryValue(open, "")->text, "&Open");
  EXPECT_EQ(reg.QueryValue(open, "Tab")->text, "a\tb");
  EXPECT_EQ(reg.QueryValue(open, "Octal")->text, "AB");
  EXPECT_EQ(reg.QueryValue(open, "Path")->type, kRegExpandSz);
  EXPECT_EQ(reg.QueryValue(open, "Bin")->bytes.size(), 27u);
  EXPECT_EQ(reg.QueryValue(open, "Missing"), std::nullopt);
  EXPECT_EQ(reg.QueryValue("Enum\\USB\\VID_0000&PID_0001\\5&1a2b3c&0&1", "Mfg")->text, "Some \"Quoted\" Maker");
  EXPECT_EQ(reg.QueryValue("Enum\\USB\\VID_0000&PID_0001\\5&1a2b3c&0&1", "HardwareID")->AsText(), "USB\\VID_0000");
  // Two sections name one key in different case; the value in the later section wins.
  const auto twice = Parsed("WINE REGISTRY Version 2\n[K] 1\n\"v\"=\"old\"\n[k] 2\n\"V\"=\"new\"\n");
  EXPECT_EQ(twice.QueryValue("K", "v")->text, "new");
}

TEST(RegistryFileTest, LinksLeadToTheirTargetWithinTheHive) {
  auto reg = Parsed(Fixture());
  EXPECT_EQ(reg.OpenKey("System\\CurrentControlSet\\Services\\Class\\USB"),
            "System\\ControlSet001\\Services\\Class\\usb");
  EXPECT_EQ(reg.EnumKey("System\\CurrentControlSet\\Services\\Class\\usb", 0), "0000");
  const auto driver = reg.QueryValue("System\\CurrentControlSet\\Services\\Class\\usb\\0000", "NTMPDriver");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->text, "usbhub.sys");
  // A link in the middle of the path is followed, so the key goes from ControlSet001, while the
  // section of the link itself stays as it was.
  ASSERT_TRUE(reg.DeleteKey("System\\CurrentControlSet\\Services\\Class\\usb\\0000"));
  EXPECT_EQ(reg.OpenKey("System\\ControlSet001\\Services\\Class\\usb\\0000"), std::nullopt);
  EXPECT_NE(reg.Text().find("[System\\\\CurrentControlSet] 1700000005\n#link\n"), std::string::npos);

  // Links that lead to no key: one comes back to itself and would be followed forever without a
  // limit, one leaves the hive, and one has no target value.
  const auto odd = Parsed(
      "WINE REGISTRY Version 2\n"
      "[Loop] 1\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00,"
      "5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,4c,00,6f,00,6f,00,70,00\n"
      "[Away] 1\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00,55,00,73,00,65,00,72,00\n"
      "[Bare] 1\n#link\n");
  EXPECT_EQ(odd.OpenKey("Loop"), std::nullopt) << "a link to itself ends";
  EXPECT_EQ(odd.OpenKey("Away"), std::nullopt) << "\\User is another hive";
  EXPECT_EQ(odd.OpenKey("Bare"), std::nullopt);
}

TEST(RegistryFileTest, DeletingAKeyTakesItsSubkeysAndLeavesTheRestByteForByte) {
  const std::string text = Fixture();
  auto reg = Parsed(text);
  ASSERT_TRUE(reg.DeleteKey("system\\select"));
  EXPECT_TRUE(reg.changed());
  // Select is the last section, so what is left is the text up to it. The added 1 keeps the line
  // end of the line before; the blank line goes with the section.
  EXPECT_EQ(reg.Text(), text.substr(0, text.find("\n\n[System\\\\Select]") + 1));

  auto whole = Parsed(text);
  ASSERT_TRUE(whole.DeleteKey("ENUM"));
  EXPECT_EQ(whole.OpenKey("Enum"), std::nullopt);
  EXPECT_EQ(whole.OpenKey("Enum\\Root\\Legacy_Beep\\0000"), std::nullopt);
  // The Enum sections lie together from Root up to Software, so one cut covers the key and its
  // subkeys.
  const size_t from = text.find("\n\n[Enum\\\\Root") + 1;
  const size_t to = text.find("\n\n[Software\\\\Classes") + 1;
  EXPECT_EQ(whole.Text(), text.substr(0, from) + text.substr(to));

  auto none = Parsed(text);
  // A failed deletion must leave changed() false, since a registry with no change needs no save.
  EXPECT_FALSE(none.DeleteKey("Enum\\USB\\VID_ABCD&PID_1234"));
  EXPECT_FALSE(none.DeleteKey(""));
  EXPECT_FALSE(none.changed());
  EXPECT_EQ(none.Text(), text);
}

TEST(RegistryFileTest, AParentNamedOnlyByTheDeletedKeyStaysAsAKey) {
  const std::string text = Fixture();
  auto reg = Parsed(text);
  ASSERT_TRUE(reg.DeleteKey("Enum\\USB\\VID_0000&PID_0001"));
  EXPECT_EQ(reg.OpenKey("Enum\\USB"), "Enum\\USB");
  EXPECT_EQ(reg.EnumKey("Enum\\USB", 0), std::nullopt);
  const size_t from = text.find("\n\n[Enum\\\\USB") + 1;
  const size_t to = text.find("\n\n[Software\\\\Classes") + 1;
  const std::string now = reg.Text();
  ASSERT_EQ(now.substr(0, from), text.substr(0, from));
  ASSERT_TRUE(now.ends_with(text.substr(to)));
  // What stands between the untouched start and the untouched end: the new length less from and
  // less the tail. With a text of 100 bytes, from 40 and to 70, the tail is 30, so a new text of
  // 95 bytes has 25 added.
  const std::string added = now.substr(from, now.size() - from - (text.size() - to));
  EXPECT_TRUE(std::regex_match(added, std::regex(R"(\n\[Enum\\\\USB\] [0-9]+\n#time=[0-9a-f]+\n)"))) << added;
  // The new section reads back as the same key.
  EXPECT_EQ(Parsed(now).OpenKey("enum\\usb"), "Enum\\USB");
}

// A parent's new header must name the same key when read back, whatever bytes its name holds.
TEST(RegistryFileTest, AParentWhoseNameIsNotPlainUtf8ReadsBackUnderItsOwnName) {
  // A stray byte that is not UTF-8, a proper two-byte character, and a surrogate pair written as
  // two three-byte sequences. Joining that pair into one four-byte character would give a
  // different name.
  for (std::string parent : {std::string("Enu\xa1m"), std::string("Caf\xc3\xa9"), std::string("\xed\xa0\x80\xed\xb0\x80")}) {
    SCOPED_TRACE(parent);
    // The parent has no section of its own, so deleting Child forces a header for it to be
    // written.
    auto reg = Parsed("WINE REGISTRY Version 2\n[Top\\\\" + parent + "\\\\Child] 1\n\n[Other] 2\n");
    ASSERT_TRUE(reg.DeleteKey("Top\\" + parent + "\\Child"));
    const auto again = Parsed(reg.Text());
    EXPECT_EQ(again.OpenKey("Top\\" + parent), "Top\\" + parent);
    EXPECT_EQ(again.EnumKey("Top", 0), parent);
    EXPECT_EQ(again.EnumKey("Top", 1), std::nullopt);
  }
}

// Every key as a reader sees it: where it opens, its subkeys in order, its value.
std::vector<std::string> EveryKey(const RegistryFile& reg) {
  std::vector<std::string> out;
  // Starts at the root and works through a stack, so the root comes first in the result and two
  // registries with the same keys give the same list.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    std::string line = path + " -> " + reg.OpenKey(path).value_or("(closed)") + " |";
    for (size_t i = 0; auto name = reg.EnumKey(path, i); ++i) {
      line += " " + *name;
      pending.push_back(path.empty() ? *name : path + "\\" + *name);
    }
    if (auto v = reg.QueryValue(path, "v")) line += " v=" + v->AsText();
    out.push_back(line);
  }
  return out;
}

// Names that differ only in case spell one key; which spelling shows depends on the first
// section left. After any run of deletions the file answers as a fresh read of its text would.
TEST(RegistryFileTest, AfterDeletionsEveryKeyReadsAsAFreshReadOfTheText) {
  // Eight spellings of four keys, so 300 random sections collide often.
  const char* names[] = {"a", "A", "b", "B", "cc", "Cc", "cC", "d"};
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::string text = "WINE REGISTRY Version 2\n";
    for (int s = 0; s < 300; ++s) {
      std::string path = names[random() % 8];
      for (unsigned d = random() % 4; d > 0; --d) path += "\\\\"s + names[random() % 8];
      text += "\n[" + path + "] 1\n\"v\"=\"" + std::to_string(s) + "\"\n";
    }
    auto reg = Parsed(text);
    for (int round = 0; round < 40; ++round) {
      const auto keys = EveryKey(reg);
      if (keys.size() <= 1) break;
      // Skips element 0, the root, which cannot be deleted. With 5 keys the index runs from 1 to
      // 4.
      const std::string key = keys[1 + random() % (keys.size() - 1)];
      const std::string path = key.substr(0, key.find(" -> "));
      ASSERT_TRUE(reg.DeleteKey(path)) << path;
      EXPECT_FALSE(reg.OpenKey(path)) << path;
      // Compared after each deletion, so a stale spelling or order held in memory shows at the
      // step that caused it.
      ASSERT_EQ(EveryKey(reg), EveryKey(Parsed(reg.Text()))) << "after deleting " << path;
    }
  }
}

TEST(RegistryFileTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
  TempFolder folder;
  const auto file = folder.path() / "system.reg";
  WriteText(file, Fixture());
  // Not the mode a newly made file usually gets, so the check notices a replacement that does not
  // take over the old mode.
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  auto reg = RegistryFile::Load(file);
  ASSERT_TRUE(reg);
  ASSERT_TRUE(reg->DeleteKey("System\\Select"));
  std::string error;
  ASSERT_TRUE(reg->Save(file, &error)) << error;
  EXPECT_EQ(ReadText(file), reg->Text());
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// A system.reg that is a link may lead anywhere: it is neither read nor replaced, and no
// temporary file appears beside what it leads to.
TEST(RegistryFileTest, ARegistryThatIsALinkIsNeitherReadNorWritten) {
  TempFolder folder;
  const auto real = folder.path() / "elsewhere" / "real.reg";
  const auto link = folder.path() / "root" / "system.reg";
  WriteText(real, Fixture());
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(real, link);
  std::string error;
  EXPECT_FALSE(RegistryFile::Load(link, &error));
  EXPECT_THAT(error, ::testing::HasSubstr(link.string() + " is a symbolic link"));
  // Load refuses the link, so the registry to save comes from text; the deletion gives it a change
  // to write.
  auto reg = Parsed(Fixture());
  ASSERT_TRUE(reg.DeleteKey("System\\Select"));
  error.clear();
  EXPECT_FALSE(reg.Save(link, &error));
  EXPECT_THAT(error, ::testing::HasSubstr(link.string() + " is a symbolic link"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadText(real), Fixture());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(real.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Only a regular file of a registry's size is read; nothing else is waited on or swallowed whole.
TEST(RegistryFileTest, OnlyARegularFileOfARegistrysSizeIsRead) {
  TempFolder folder;
  const auto root = folder.path();
  std::filesystem::create_directories(root / "folder.reg");
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here; its
  // kind must be found out without waiting.
  ASSERT_EQ(::mkfifo((root / "fifo.reg").c_str(), 0644), 0);
  WriteText(root / "huge.reg", "WINE REGISTRY Version 2\n");
  std::filesystem::resize_file(root / "huge.reg", kMaxRegistryBytes + 1);  // sparse
  const struct {
    std::filesystem::path file;
    std::string says;
  } cases[] = {
      {root / "folder.reg", (root / "folder.reg").string() + " is a folder"},
      {root / "fifo.reg", (root / "fifo.reg").string() + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {root / "huge.reg", (root / "huge.reg").string() + " is larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_FALSE(RegistryFile::Load(c.file, &error));
    EXPECT_THAT(error, ::testing::HasSubstr(c.says));
  }
  const std::string text = Fixture();
  WriteText(root / "small.reg", text);
  std::string error;
  // The limit is inclusive: a file of exactly the limit's size loads, one byte more is refused.
  EXPECT_FALSE(RegistryFile::Load(root / "small.reg", &error, text.size() - 1));
  EXPECT_THAT(error, ::testing::HasSubstr("small.reg is larger than"));
  const auto exact = RegistryFile::Load(root / "small.reg", &error, text.size());
  ASSERT_TRUE(exact) << error;
  EXPECT_EQ(exact->Text(), text);
}

TEST(RegistryFileTest, AReadOnlyOrUnreachableFileIsNotWritten) {
  TempFolder folder;
  const auto file = folder.path() / "system.reg";
  const std::string text = Fixture();
  WriteText(file, text);
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  auto reg = RegistryFile::Load(file);
  ASSERT_TRUE(reg && reg->DeleteKey("System\\Select"));
  std::string error;
  EXPECT_FALSE(reg->Save(file, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("read-only"));
  EXPECT_EQ(ReadText(file), text);

  error.clear();
  EXPECT_FALSE(reg->Save(folder.path() / "missing" / "system.reg", &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(RegistryFile::Load(folder.path() / "missing.reg", &error));
  EXPECT_THAT(error, ::testing::HasSubstr("cannot read"));
}

// Damaged files either are refused or come back exactly as they are, and no lookup on them
// goes wrong.
TEST(RegistryFileTest, DamagedTextIsRefusedOrKeptAsItIs) {
  const std::string original = Fixture();
  ASSERT_FALSE(original.empty());
  // Made up largely of characters with a meaning in the format, so the edits hit its syntax more
  // often than random bytes would.
  const std::string alphabet = "[]\\\"@=#;:,\n\r\t x0aF(7)-*";
  std::mt19937 random(20261220);
  size_t accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = original;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        // erase stops at the end of the text, so a length of up to 8 may run past it.
        case 1: text.erase(at, 1 + random() % 8); break;
        default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      }
      // An empty text would make the next random() % text.size() a division by zero.
      if (text.empty()) text = "x";
    }
    auto reg = RegistryFile::Parse(text);
    if (!reg) continue;
    ++accepted;
    ASSERT_EQ(reg->Text(), text);
    for (size_t i = 0; auto name = reg->EnumKey("", i); ++i) {
      (void)reg->EnumKey(*name, 0);
      (void)reg->QueryValue(*name, "");
    }
    (void)reg->OpenKey("System\\CurrentControlSet\\Services\\Class\\usb");
    if (auto first = reg->EnumKey("", 0); first && reg->EnumKey(*first, 0)) {
      // A copy, because the first key is deleted from reg further down, and that check has to
      // start from the parsed text.
      auto copy = *reg;
      const std::string child = *first + "\\" + *copy.EnumKey(*first, 0);
      ASSERT_TRUE(copy.DeleteKey(child));
      auto again = RegistryFile::Parse(copy.Text());
      // The header written for a parent must survive another parse, even when the parent's name
      // was damaged.
      ASSERT_TRUE(again) << copy.Text();
      EXPECT_TRUE(again->OpenKey(*first)) << "the parent stays";
      EXPECT_FALSE(again->OpenKey(child));
    }
    if (auto first = reg->EnumKey("", 0)) {
      ASSERT_TRUE(reg->DeleteKey(*first));
      EXPECT_FALSE(reg->OpenKey(*first));
      ASSERT_TRUE(RegistryFile::Parse(reg->Text())) << "what is written reads back";
    }
  }
  // More than 100 of the 3000 rounds must get past the parser, or the checks in the loop would
  // have tested little.
  EXPECT_GT(accepted, 100u) << "the damage should leave many files readable";
}

}  // namespace
