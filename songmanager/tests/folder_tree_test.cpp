#include "songmanager/folders/folder_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "songmanager/folders/character_list.hpp"
#include "testing/temp_folder.hpp"

namespace {

using namespace songmanager;
namespace fs = std::filesystem;

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

std::vector<std::string> Texts(const FolderTree& tree, TreeItemId parent) {
  std::vector<std::string> texts;
  for (TreeItemId c : tree.item(parent)->children) texts.push_back(tree.item(c)->text);
  return texts;
}

class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.mp3", "b.MP3", "c.Mp3", "d.mp3x", "e.wav", "noext", "f.", ".hidden.mp3",
                             "Music/x.mp3", "Music/Deep/y.mp3", ".secret/z.mp3", "Empty/.keep", "Zeta/readme.txt"})
      Touch(folder_.path() / "drive" / name);
    drive_ = (folder_.path() / "drive").string();
  }
  // The tree over the one test drive, expanded down to the drive's own listing.
  TreeItemId Build(const std::string& filter) {
    tree_.set_filter(filter);
    tree_.FillDriveTree({{"(test)", drive_, kImageRemovableDrive}});
    return tree_.item(tree_.root())->children.at(0);
  }

  zolaria::testing::TempFolder folder_;
  std::string drive_;
  DiskFolderSource source_;
  FolderTree tree_{&source_};
};

TEST_F(FolderTreeTest, FilterRulesCaseAndMp3Names) {
  struct Case {
    const char* filter;
    std::vector<std::string> files;
  } cases[] = {
      // Case does not matter for the filter; "mp3x" begins with "MP3"; no dot, never.
      {"MP3", {" a.mp3", " b.MP3", " c.Mp3", " d.mp3x"}},
      {"wav", {" e.wav"}},
      // Every name with a dot, even one ending in it.
      {"", {" a.mp3", " b.MP3", " c.Mp3", " d.mp3x", " e.wav", " f."}},
  };
  for (const Case& c : cases) {
    const TreeItemId drive = Build(c.filter);
    std::vector<std::string> expected{"  Empty", "  Music", "  Zeta"};
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(Texts(tree_, drive), expected) << "filter " << c.filter;
  }
  const TreeItemId drive = Build("MP3");
  const auto image = [&](const char* text) { return tree_.item(tree_.FindChild(drive, text))->image; };
  EXPECT_EQ(image(" a.mp3"), kImageMp3File);
  EXPECT_EQ(image(" b.MP3"), kImageMp3File);
  EXPECT_EQ(image(" c.Mp3"), kImageOtherFile) << "only .mp3 and .MP3 count as MP3 names";
  EXPECT_EQ(image(" d.mp3x"), kImageMp3File) << "the text contains .mp3";
  const TreeItem* music = tree_.item(tree_.FindChild(drive, "  Music"));
  EXPECT_EQ(music->image, kImageFolder);
  EXPECT_EQ(music->selected_image, kImageFolderSelected);
  EXPECT_EQ(music->record.kind, kFolderItem);
  EXPECT_EQ(music->record.path, drive_ + "/Music");
  EXPECT_EQ(tree_.item(tree_.FindChild(drive, " a.mp3"))->record.kind, kFileItem);
  EXPECT_EQ(tree_.item(tree_.FindChild(drive, " a.mp3"))->record.path, drive_ + "/a.mp3");
}

TEST_F(FolderTreeTest, RootAndDrives) {
  tree_.FillDriveTree({{"(b)", drive_, kImageNetworkDrive}, {"(a)", drive_ + "/Music", kImageCdRom}});
  const TreeItem* root = tree_.item(tree_.root());
  EXPECT_EQ(root->text, "Computer");
  EXPECT_EQ(root->record.kind, kComputerItem);
  EXPECT_EQ(root->record.path, "");
  EXPECT_EQ(Texts(tree_, tree_.root()), (std::vector<std::string>{"(a)", "(b)"})) << "sorted";
  EXPECT_EQ(tree_.item(root->children[1])->image, kImageNetworkDrive);
  EXPECT_TRUE(root->expanded_once);
}

TEST_F(FolderTreeTest, ListsLazilyOneLevelAhead) {
  const TreeItemId drive = Build("MP3");
  // The root's expansion listed each drive; the drive's folders are not listed yet.
  const TreeItemId music = tree_.FindChild(drive, "  Music");
  EXPECT_TRUE(tree_.item(music)->children.empty());
  EXPECT_EQ(source_.counters().listings, 1u);
  // Opening the drive lists each of its folders, so "Music" shows what it holds; not deeper.
  tree_.OnTreeItemExpanding(drive);
  EXPECT_EQ(Texts(tree_, music), (std::vector<std::string>{"  Deep", " x.mp3"}));
  EXPECT_TRUE(tree_.item(tree_.FindChild(drive, "  Empty"))->children.empty()) << "only .keep inside";
  EXPECT_EQ(Texts(tree_, tree_.FindChild(drive, "  Zeta")), std::vector<std::string>{}) << "no file of the type";
  const TreeItemId deep = tree_.FindChild(music, "  Deep");
  EXPECT_TRUE(tree_.item(deep)->children.empty());
  EXPECT_EQ(source_.counters().listings, 4u);
  // A second expand lists nothing again; opening Music lists Deep.
  tree_.OnTreeItemExpanding(drive);
  EXPECT_EQ(source_.counters().listings, 4u);
  tree_.OnTreeItemExpanding(music);
  EXPECT_EQ(Texts(tree_, deep), std::vector<std::string>{" y.mp3"});
  EXPECT_EQ(tree_.item(tree_.FindChild(deep, " y.mp3"))->record.path, drive_ + "/Music/Deep/y.mp3");
  EXPECT_FALSE(tree_.ListFolder(deep)) << "listed once";
  EXPECT_FALSE(tree_.ListFolder(tree_.FindChild(deep, " y.mp3"))) << "files have no children";
}

TEST_F(FolderTreeTest, ChangingTheFilterCollapsesTheTreeToTheDrives) {
  TreeItemId drive = Build("MP3");
  tree_.OnTreeItemExpanding(drive);
  const size_t expanded = tree_.item_count();
  drive = Build("wav");
  EXPECT_LT(tree_.item_count(), expanded);
  EXPECT_FALSE(tree_.item(drive)->expanded_once);
  EXPECT_TRUE(tree_.item(tree_.FindChild(drive, "  Music"))->children.empty());
  EXPECT_EQ(tree_.item(tree_.FindChild(drive, "  Music"))->expanded_once, false);
}

TEST_F(FolderTreeTest, AFolderThatCannotBeListedGetsNoChildren) {
  fs::permissions(folder_.path() / "drive" / "Music", fs::perms::none);
  const TreeItemId drive = Build("MP3");
  tree_.OnTreeItemExpanding(drive);
  if (::geteuid() != 0) {
    EXPECT_TRUE(tree_.item(tree_.FindChild(drive, "  Music"))->children.empty());
  }
  fs::permissions(folder_.path() / "drive" / "Music", fs::perms::owner_all);
  tree_.FillDriveTree({{"(gone)", drive_ + "/nowhere", kImageFixedDrive}});
  EXPECT_TRUE(tree_.item(tree_.item(tree_.root())->children[0])->children.empty());
}

TEST_F(FolderTreeTest, LinksAreFollowedAndDanglingOnesSkipped) {
  fs::create_directory_symlink(folder_.path() / "drive" / "Music", folder_.path() / "drive" / "Linked");
  fs::create_symlink(folder_.path() / "drive" / "a.mp3", folder_.path() / "drive" / "link.mp3");
  fs::create_symlink(folder_.path() / "drive" / "missing.mp3", folder_.path() / "drive" / "dangling.mp3");
  const TreeItemId drive = Build("MP3");
  EXPECT_NE(tree_.FindChild(drive, "  Linked"), 0u);
  EXPECT_NE(tree_.FindChild(drive, " link.mp3"), 0u);
  EXPECT_EQ(tree_.FindChild(drive, " dangling.mp3"), 0u);
  EXPECT_EQ(source_.counters().entry_lookups, 3u) << "only the links needed a look of their own";
}

TEST_F(FolderTreeTest, DeletingAnItemTakesItsSubtree) {
  const TreeItemId drive = Build("MP3");
  tree_.OnTreeItemExpanding(drive);
  const TreeItemId music = tree_.FindChild(drive, "  Music");
  const TreeItemId deep = tree_.FindChild(music, "  Deep");
  const size_t before = tree_.item_count();
  tree_.DeleteItem(music);
  EXPECT_EQ(tree_.item(music), nullptr);
  EXPECT_EQ(tree_.item(deep), nullptr);
  EXPECT_EQ(tree_.item_count(), before - 3);
  EXPECT_EQ(tree_.FindChild(drive, "  Music"), 0u);
}

TEST_F(FolderTreeTest, PathsLongerThanARecordHoldsAreNotListed) {
  const std::string long_name(255 - drive_.size(), 'n');  // drive + "/" + name is 256 characters
  Touch(fs::path(drive_) / (long_name.substr(0, long_name.size() - 5) + ".mp3"));
  Touch(fs::path(drive_) / (long_name.substr(0, long_name.size() - 4) + ".mp3"));
  const TreeItemId drive = Build("MP3");
  size_t long_ones = 0;
  for (TreeItemId c : tree_.item(drive)->children) {
    EXPECT_LE(tree_.item(c)->record.path.size(), kItemPathMax);
    long_ones += tree_.item(c)->text.size() > 200;
  }
  EXPECT_EQ(long_ones, 1u);
}

TEST(FolderTreeText, FilterAndOrderRules) {
  EXPECT_TRUE(PassesFilter("song.mp3", "MP3"));
  EXPECT_TRUE(PassesFilter("song.MP3X", "mp3"));
  EXPECT_FALSE(PassesFilter("song.mp", "mp3"));
  EXPECT_FALSE(PassesFilter("mp3", "mp3")) << "no dot";
  EXPECT_TRUE(PassesFilter("archive.tar.mp3", "mp3")) << "after the last dot";
  EXPECT_FALSE(PassesFilter("song.mp3.txt", "mp3"));
  EXPECT_TRUE(TreeTextLess("  Zeta", " a.mp3")) << "folders first";
  EXPECT_TRUE(TreeTextLess(" a.mp3", " B.mp3")) << "without regard to case";
}

TEST(CharacterList, NoneFirstThenBothFoldersWithoutExtension) {
  zolaria::testing::TempFolder folder;
  for (const char* name : {"installed/heart.chr", "installed/star.chr", "installed/Wave.CHR", "installed/notes.txt",
                           "own/mine.chr", "own/star.chr", "own/.chr"})
    Touch(folder.path() / name);
  fs::create_directory(folder.path() / "own" / "folder.chr");
  const auto lines = FillCharacterList({folder.path() / "installed", folder.path() / "own", folder.path() / "none"});
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{" [ NONE ] ", "heart", "mine", "star", "Wave"}));
  EXPECT_EQ(lines[0].path, fs::path());
  EXPECT_EQ(lines[1].path, folder.path() / "installed" / "heart.chr");
  EXPECT_EQ(lines[3].path, folder.path() / "own" / "star.chr") << "the user's own stands in for the installed one";
  // A missing folder leaves only " [ NONE ] "; a new file is found at the next fill.
  EXPECT_EQ(FillCharacterList({folder.path() / "none"}).size(), 1u);
  Touch(folder.path() / "own" / "new.chr");
  EXPECT_EQ(FillCharacterList({folder.path() / "installed", folder.path() / "own"}).size(), lines.size() + 1);
}

// A listing with an entry the system marks hidden, as a Windows-like folder source gives it.
class MarkedHidden final : public FolderSource {
 public:
  std::optional<std::vector<DirectoryEntry>> List(const std::string&) override {
    return std::vector<DirectoryEntry>{{"shown.mp3", EntryKind::kFile, false},
                                       {"marked.mp3", EntryKind::kFile, true},
                                       {"folder.mp3", EntryKind::kFolder, false}};
  }
};

TEST_F(FolderTreeTest, ASyncTakesOnlyTheFilesTheTreeOffersAsMp3Songs) {
  const auto files = FolderSongFiles(drive_);
  ASSERT_TRUE(files.has_value());
  // Not c.Mp3, d.mp3x, .hidden.mp3, nor anything below the folder.
  EXPECT_EQ(*files, (std::vector<std::string>{drive_ + "/a.mp3", drive_ + "/b.MP3"}));
  MarkedHidden marked;
  EXPECT_EQ(FolderSongFiles("/x", &marked), std::vector<std::string>{"/x/shown.mp3"});
  EXPECT_FALSE(FolderSongFiles(drive_ + "/no such folder").has_value());
}

}  // namespace

namespace {

// A folder listed again after changes on disk keeps what is still there (with what was listed
// below it), drops what went with everything below it, adds the new in their places, and
// treats a file that became a folder of the same name as a new entry.
TEST_F(FolderTreeTest, ARefreshedFolderKeepsWhatStaysAndFollowsTheDisk) {
  const TreeItemId drive = Build("MP3");
  tree_.OnTreeItemExpanding(drive);
  const TreeItemId music = tree_.FindChild(drive, "  Music");
  const TreeItemId deep = tree_.FindChild(music, "  Deep");
  ASSERT_NE(deep, 0u);
  const TreeItemId kept = tree_.FindChild(drive, " a.mp3");
  fs::remove(folder_.path() / "drive" / "b.MP3");
  fs::remove_all(folder_.path() / "drive" / "Zeta");
  Touch(folder_.path() / "drive" / "new.mp3");
  Touch(folder_.path() / "drive" / "Zeta.mp3" / "inside.mp3");  // a folder with an MP3-like name
  const size_t before = tree_.item_count();
  EXPECT_TRUE(tree_.RefreshFolder(drive));
  EXPECT_EQ(Texts(tree_, drive), (std::vector<std::string>{"  Empty", "  Music", "  Zeta.mp3", " a.mp3", " c.Mp3",
                                                           " d.mp3x", " new.mp3"}));
  EXPECT_EQ(tree_.FindChild(drive, " a.mp3"), kept);
  EXPECT_EQ(tree_.FindChild(drive, "  Music"), music);
  EXPECT_EQ(tree_.FindChild(music, "  Deep"), deep) << "what was listed below a kept folder stays";
  EXPECT_EQ(tree_.item(tree_.FindChild(drive, "  Zeta.mp3"))->record.kind, kFolderItem);
  EXPECT_EQ(tree_.item_count(), before);  // b.MP3 and Zeta gone, new.mp3 and Zeta.mp3 come
  EXPECT_FALSE(tree_.RefreshFolder(drive)) << "nothing changed";
  fs::remove_all(folder_.path() / "drive");
  EXPECT_FALSE(tree_.RefreshFolder(drive));
  EXPECT_EQ(tree_.item(drive)->children.size(), 7u) << "a folder that cannot be read keeps its items";
}

}  // namespace
