#include "songmanager/folders/playlist.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_folder.hpp"

namespace songmanager {
namespace {

namespace fs = std::filesystem;

TEST(Playlist, EntriesInOrderRelativeToThePlaylistsFolder) {
  struct Case {
    const char* what;
    std::string text;
    bool pls;
    std::vector<std::string> paths;
  } cases[] = {
      {"m3u with #EXTINF, comments, blank lines and CRLF",
       "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - Title\r\nsongs/one.mp3\r\n\r\n# note\r\n  /abs/two.flac  \r\n../up/three.ogg\n",
       false, {"/lists/songs/one.mp3", "/abs/two.flac", "/up/three.ogg"}},
      {"file URLs, Windows separators",
       "file:///music/a%20b.mp3\nfile://localhost/music/c.mp3\nsub\\dir\\d.mp3\n", false,
       {"/music/a b.mp3", "/music/c.mp3", "/lists/sub/dir/d.mp3"}},
      {"pls in the order of its numbers",
       "[playlist]\nFile10=ten.mp3\nTitle10=Ten\nFile2=two.mp3\nLength2=100\nfile1=/one.mp3\nNumberOfEntries=3\n", true,
       {"/one.mp3", "/lists/two.mp3", "/lists/ten.mp3"}},
      {"nothing but comments", "#EXTM3U\n#EXTINF:1,x\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const auto& p : ParsePlaylist(c.text, c.pls, "/lists")) got.push_back(p.string());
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
