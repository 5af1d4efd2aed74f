#include "songmanager/analysis/tag_block.hpp"

#include <algorithm>
#include <cstring>

namespace songmanager {

using cardlib::kTagAlbum, cardlib::kTagArtist, cardlib::kTagComment, cardlib::kTagGenre, cardlib::kTagTextSize,
    cardlib::kTagTitle, cardlib::kTagYear;

void TrimTagField(std::span<uint8_t> field) {
  for (size_t i = field.size(); i > 0 && field[i - 1] == ' '; --i) field[i - 1] = 0;
}

int ParseTagBlock(cardlib::SongRecord& record, bool pc_file) {
  uint8_t* tag = record.tag_block;
  if (std::memcmp(tag, "TAG", 3) != 0) {
    std::fill(tag + kTagTitle, tag + kTagYear + kTagYearSize, uint8_t{0});
    std::memcpy(tag + kTagComment, kNoTagText, sizeof kNoTagText);  // the last 4 bytes stay
    tag[kTagGenre] = kNoGenre;
    return 0;
  }
  // A tag overlapping the audio (a damaged file) must not wrap the size round.
  if (pc_file) record.data_size = record.data_size >= cardlib::kTagBlockSize ? record.data_size - 128 : 0;
  for (const size_t offset : {kTagTitle, kTagArtist, kTagAlbum, kTagComment})
    TrimTagField({tag + offset, kTagTextSize});
  TrimTagField({tag + kTagYear, kTagYearSize});
  return 1;
}

void StampComment(cardlib::SongRecord& record, const char* text) {
  const size_t n = std::min(std::strlen(text) + 1, kTagTextSize);
  std::memcpy(record.tag_block + kTagComment, text, n);
}

std::string TagText(const cardlib::SongRecord& record, size_t offset, size_t width) {
  const auto* begin = record.tag_block + offset;
  const auto* end = std::find(begin, begin + width, uint8_t{0});
  return std::string(begin, end);
}

}  // namespace songmanager
