#include "songmanager/folders/playlist.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_folder.hpp"

namespace songmanager {
namespace {

namespace fs = std::filesystem;

// Where paths have drives (Windows), a full path needs one: the tests' folders are on C:.
const bool kDrives = fs::path("C:/x").has_root_name();

std::string Full(const std::string& posix) {
  const fs::path p = kDrives ? fs::path("C:") / posix : fs::path(posix);
  return fs::path(p).make_preferred().string();
}

TEST(Playlist, EntriesInOrderRelativeToThePlaylistsFolder) {
  struct Case {
    const char* what;
    std::string text;
    bool pls;
    std::vector<std::string> paths;
  } cases[] = {
      {"m3u with #EXTINF, comments, blank lines and CRLF",
       "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - Title\r\nsongs/one.mp3\r\n\r\n# note\r\n  /abs/two.flac  \r\n../up/three.ogg\n",
       false, {Full("/lists/songs/one.mp3"), Full("/abs/two.flac"), Full("/up/three.ogg")}},
      {"file URLs, Windows separators",
       "file:///music/a%20b.mp3\nfile://localhost/music/c.mp3\nsub\\dir\\d.mp3\n", false,
       {Full("/music/a b.mp3"), Full("/music/c.mp3"), Full("/lists/sub/dir/d.mp3")}},
      {"pls in the order of its numbers",
       "[playlist]\nFile10=ten.mp3\nTitle10=Ten\nFile2=two.mp3\nLength2=100\nfile1=/one.mp3\nNumberOfEntries=3\n", true,
       {Full("/one.mp3"), Full("/lists/two.mp3"), Full("/lists/ten.mp3")}},
      {"nothing but comments", "#EXTM3U\n#EXTINF:1,x\n", false, {}},
      // A playlist made on Windows: its drives are drives only where paths have them.
      {"drive letters", "file:///D:/music/x.mp3\nE:\\songs\\y.mp3\nF:z.mp3\nC:w.mp3\n", false,
       kDrives ? std::vector<std::string>{"D:\\music\\x.mp3", "E:\\songs\\y.mp3", "F:\\z.mp3", "C:\\lists\\w.mp3"}
               : std::vector<std::string>{"/D:/music/x.mp3", "/lists/E:/songs/y.mp3", "/lists/F:z.mp3", "/lists/C:w.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& p : ParsePlaylist(c.text, c.pls, Full("/lists"))) got.push_back(p.string());
    EXPECT_EQ(got, c.paths);
  }
}

TEST(Playlist, MissingFilesAreNamedWhereTheyStand) {
  zolaria::testing::TempFolder dir;
  std::ofstream(dir / "here.mp3") << "x";
  std::ofstream(dir / "list.M3U8") << "here.mp3\ngone.mp3\nhere.mp3\n";
  EXPECT_TRUE(IsPlaylistName(dir / "list.M3U8"));
  EXPECT_FALSE(IsPlaylistName(dir / "here.mp3"));
  const Playlist list = ReadPlaylist(dir / "list.M3U8");
  ASSERT_TRUE(list.error.empty()) << list.error;
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_TRUE(list.entries[0].present);
  EXPECT_FALSE(list.entries[1].present);
  EXPECT_EQ(list.entries[1].written, "gone.mp3");
  EXPECT_TRUE(list.entries[2].present);
  EXPECT_FALSE(ReadPlaylist(dir / "none.m3u").error.empty());
}

}  // namespace
}  // namespace songmanager
