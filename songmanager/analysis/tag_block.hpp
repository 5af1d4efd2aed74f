#pragma once
// The ID3 version 1 tag at the end of an MP3 file, as the song record's tag block holds it.
#include <span>
#include <string>

#include "cardlib/layout/song_record.hpp"

namespace songmanager {

inline constexpr size_t kTagYearSize = 4;
inline constexpr uint8_t kNoGenre = 255;

// Texts the analysis writes into the comment field (strings 143, 146, 147).
inline constexpr char kNoTagText[] = "No ID3Tag or ID3Tag Error";
inline constexpr char kHeaderErrorText[] = "Header Error";
inline constexpr char kBitrateOverText[] = "Bitrate Over";

// Only when the field's last byte is a space: that space and every space directly before it
// become NUL. Spaces followed by anything else, a NUL included, stay.
void TrimTagField(std::span<uint8_t> field);

// Checks and tidies the record's tag block. Without "TAG" the text fields are emptied, the
// comment says so and the genre becomes 255; returns 0. With it the fields are trimmed and, for a
// PC file (pc_file), 128 comes off the data size; returns 1.
int ParseTagBlock(cardlib::SongRecord& record, bool pc_file);

// Copies text with its terminating NUL over the start of the comment field.
void StampComment(cardlib::SongRecord& record, const char* text);

// A text field's bytes up to its first NUL (at most the field's width), as the record holds them.
std::string TagText(const cardlib::SongRecord& record, size_t offset, size_t width);

}  // namespace songmanager
