/*
 * Turns a song record into the title and value rows of the information view. ShowSongRecord takes
 * the empty rows of the mode and fills them by position, so the title tables and the row numbers
 * must keep the same order. The functions hold no state: whatever the record does not tell, such
 * as the MPEG version of a PC file, comes in through the context.
 */
#include "songmanager/analysis/song_view.hpp"

#include <algorithm>
#include <array>

#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {
namespace {

using cardlib::kTagTextSize;

constexpr std::array<const char*, kTagRowCount> kTagTitles{"Title", "Artist",  "Album", "Year",
                                                "Comment", "Genre", "Time", "Character"};
constexpr std::array<const char*, 6> kDetailTitles{"Frame Size", "Bit Rate", "Sample Rate",
                                                   "Channel Mode", "File Size", "Data Size"};

uint32_t PlayTimeMs(uint32_t data_size, uint32_t bit_rate) {
  return bit_rate == 0 ? 0 : static_cast<uint32_t>(uint64_t{data_size} * 8u / bit_rate);
}

}  // namespace

// The search ends at the first NUL or the end of the field, so an unterminated path is not
// overrun. Both separators count and the last one wins: "a/b\c" gives "c", and a path ending in a
// separator gives an empty name.
std::string CharacterName(const cardlib::CharacterSelection& character) {
  if (character.chosen == 0) return {};
  const char* begin = character.path;
  const char* end = std::find(begin, begin + sizeof character.path, '\0');
  const char* name = begin;
  for (const char* p = begin; p != end; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return std::string(name, end);
}

std::vector<InfoRow> EmptyRows(InfoMode mode) {
  std::vector<InfoRow> rows;
  if (mode == InfoMode::kTag)
    for (const char* t : kTagTitles) rows.push_back({t, {}});
  else
    for (const char* t : kDetailTitles) rows.push_back({t, {}});
  return rows;
}

std::string FormatGroupedNumber(uint32_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so an insertion does not move the places still to come: 1234567 gets
  // commas at 4 and then 1. Stopping at 3 keeps 123456 from starting with a comma.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string FormatPlayTime(uint32_t data_size, uint32_t bit_rate) {
  return FormatPlayTimeMs(PlayTimeMs(data_size, bit_rate));
}

bool PlayTimeFromFrameCount(const cardlib::SongRecord& record) {
  if (record.bit_rate == 0 || record.play_time_ms == 0) return false;
  // Not data_size, which may already lack the 128 tag bytes: the analysis computed its time from
  // everything after the audio offset, and only the same sum can match it exactly.
  const uint32_t audio = record.file_size >= record.audio_offset ? record.file_size - record.audio_offset : 0;
  return record.play_time_ms != PlayTimeMs(audio, record.bit_rate);
}

uint32_t AverageBitRate(const cardlib::SongRecord& record) {
  if (!PlayTimeFromFrameCount(record)) return 0;
  // The check above has ruled out a zero play time. Half the divisor is added to round to nearest:
  // 4,500,000 bytes in 200,500 ms come to 179.6 and give 180.
  return static_cast<uint32_t>((uint64_t{record.data_size} * 8 + record.play_time_ms / 2) / record.play_time_ms);
}

bool LooksVariableRate(const cardlib::SongRecord& record) {
  const uint32_t average = AverageBitRate(record);
  if (average == 0) return false;
  const uint32_t apart = average > record.bit_rate ? average - record.bit_rate : record.bit_rate - average;
  // At 128 kbit/s a difference of 2 gives 100 and counts as constant, while 3 gives 150 and counts
  // as variable.
  return apart * 50 > record.bit_rate;  // an Info header's constant rate comes out within 2 %
}

std::string FormatPlayTimeMs(uint32_t ms) {
  if (ms == 0) return {};
  uint32_t s = ms / 1000;
  const auto two = [](uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  std::string text;
  // For example 3,725 seconds become 01'02:05.
  if (s > 3600) {  // exactly an hour still reads 60:00
    text += two(s / 3600) + "'";
    s %= 3600;
  }
  text += two(s / 60) + ":" + two(s % 60);
  return text;
}

MpegVersion SampleRateRow(const cardlib::SongRecord& record, const ViewContext& context) {
  if (context.pc_file) return context.mpeg_version;
  return record.low_sampling != 0 ? kMpeg2 : kMpeg1;
}

std::vector<InfoRow> ShowSongRecord(const cardlib::SongRecord& record, const ViewContext& context) {
  std::vector<InfoRow> rows = EmptyRows(context.mode);
  if (context.mode == InfoMode::kTag) {
    rows[0].value = TagText(record, cardlib::kTagTitle, kTagTextSize);
    rows[1].value = TagText(record, cardlib::kTagArtist, kTagTextSize);
    rows[2].value = TagText(record, cardlib::kTagAlbum, kTagTextSize);
    rows[3].value = TagText(record, cardlib::kTagYear, kTagYearSize);
    rows[4].value = TagText(record, cardlib::kTagComment, kTagTextSize);
    rows[5].value = LookUpGenreName(record.tag_block[cardlib::kTagGenre], context.genre_offset, context.genre_list);
    rows[6].value = PlayTimeFromFrameCount(record) ? FormatPlayTimeMs(record.play_time_ms)
                                                   : FormatPlayTime(record.data_size, record.bit_rate);
    rows[kCharacterRow].value = CharacterName(record.character);
    return rows;
  }
  // A rejected header has bit rate 0, so its first four values stay empty while the sizes below
  // are still shown.
  if (record.bit_rate != 0) {
    rows[0].value = std::to_string(record.play_time_ms);
    rows[1].value = std::to_string(record.bit_rate);
    if (context.pc_file ? context.vbr : LooksVariableRate(record))
      rows[1].value += " (VBR, average " + std::to_string(AverageBitRate(record) != 0 ? AverageBitRate(record) : record.bit_rate) + ")";
    // The table holds three rates for each version, so version times 3 plus the index finds the
    // entry; index 3 is reserved and leaves the value empty.
    if (record.sample_rate_index < 3)
      rows[2].value = std::to_string(kSampleRateTable[SampleRateRow(record, context) * 3u + record.sample_rate_index]);
    if (record.channel_mode < kChannelModeNames.size()) rows[3].value = kChannelModeNames[record.channel_mode];
  }
  // A watch song counts only the bytes it has on the card.
  const uint32_t file_size = context.pc_file ? record.file_size
                             : record.file_size >= record.audio_offset ? record.file_size - record.audio_offset
                                                                       : 0;
  rows[4].value = FormatGroupedNumber(file_size);
  rows[5].value = FormatGroupedNumber(record.data_size);
  return rows;
}

}  // namespace songmanager
