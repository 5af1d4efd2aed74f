#pragma once
// The text frames of a leading ID3v2 tag (versions 2.2, 2.3 and 2.4) that an ID3 version 1 tag
// would carry, and the same texts taken from a file's name when it has no tag at all.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cardlib/layout/song_record.hpp"
#include "songmanager/analysis/song_file.hpp"

namespace songmanager {

// In the watch's 8-bit text (watch_text.hpp); empty where the tag has no such frame.
struct TagTexts {
  std::string title, artist, album, year, genre;
  bool empty() const { return title.empty() && artist.empty() && album.empty() && year.empty() && genre.empty(); }
};

// The first bytes of a file as the analysis reads them in one go: the ID3v2 header, most tags'
// text frames and, for files with a small tag, the first frame with its VBR header.
inline constexpr size_t kHeadReadSize = 4096;

// Reads the tag's frames from `head` (the file's first bytes) and, for frames that lie beyond
// it, with a few small reads of `file` inside the tag. A damaged tag gives what came before the
// damage.
TagTexts ReadId3v2Texts(std::span<const uint8_t> head, SongFile& file, uint64_t file_size);

// "Artist - Title.ext" gives both, any other name its title.
TagTexts TagTextsFromFileName(std::string_view path);

// The genre number for the text of a TCON frame: "(17)", "17", "(17)Rock" or a name from the
// genre list ("Rock", in any case); 255 when none fits.
uint8_t GenreNumberFromText(std::string_view text, const std::filesystem::path& genre_list);

// Fills the title, artist, album, year and genre of a tag block that has no version 1 tag, as
// one would: "TAG" in its first bytes, each text cut to its field and padded with NUL. The
// comment is left as it stands.
void FillTagBlock(cardlib::SongRecord& record, const TagTexts& texts, uint8_t genre);

}  // namespace songmanager
