#pragma once
// The information view's rows for a song record: eight in Tag mode, six in Detail mode.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "songmanager/analysis/genre_list.hpp"
#include "songmanager/analysis/mpeg_tables.hpp"

namespace songmanager {

enum class InfoMode { kTag, kDetail };

// The rows of Tag mode, in their order.
enum TagRow : size_t { kTitleRow, kArtistRow, kAlbumRow, kYearRow, kCommentRow, kGenreRow, kTimeRow, kCharacterRow,
                       kTagRowCount };

struct InfoRow {
  std::string title;
  std::string value;  // Latin-1 bytes as the record holds them
};

struct ViewContext {
  InfoMode mode = InfoMode::kTag;
  bool pc_file = true;                    // the record is the pending one, not a watch song's
  MpegVersion mpeg_version = kMpeg1;      // of the last analysed file
  int genre_offset = 0;
  std::filesystem::path genre_list = DefaultGenreList();
  bool vbr = false;                       // the pending record's file has frames of differing rates
};

// The row titles of a mode, with empty values.
std::vector<InfoRow> EmptyRows(InfoMode mode);

std::vector<InfoRow> ShowSongRecord(const cardlib::SongRecord& record, const ViewContext& context);

// The file name part of a chosen character's path; empty when none is chosen.
std::string CharacterName(const cardlib::CharacterSelection& character);

// 1234567 -> "1,234,567".
std::string FormatGroupedNumber(uint32_t value);

// "mm:ss", or "hh'mm:ss" beyond an hour; empty when there is no bit rate or no time.
std::string FormatPlayTime(uint32_t data_size, uint32_t bit_rate);
// The same text for a time in milliseconds.
std::string FormatPlayTimeMs(uint32_t ms);

// Whether the record's play time came from a VBR (or Info) header's frame count rather than
// from its size and the first frame's rate.
bool PlayTimeFromFrameCount(const cardlib::SongRecord& record);
// The average rate in kbit/s of a song whose play time came from its frame count; 0 otherwise.
uint32_t AverageBitRate(const cardlib::SongRecord& record);
// Whether a watch song's frames differ in rate, as its record tells: an average that is not the
// first frame's rate.
bool LooksVariableRate(const cardlib::SongRecord& record);

// The table row a record's sample rate comes from. A watch song keeps only its low-sampling
// flag, so it reads as MPEG-1 or MPEG-2; the pending record uses the last analysis's version.
MpegVersion SampleRateRow(const cardlib::SongRecord& record, const ViewContext& context);

}  // namespace songmanager
