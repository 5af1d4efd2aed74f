/*
 * Turns one file into the pending song record and the rows shown for it. AnalyseSongFile checks
 * path and size, reads the head, the last 128 bytes and the first frame, and passes them through
 * the ID3v2, frame header, VBR and tag steps, which share one record and status_. Order matters:
 * audio offset and data size must be set before the header is decoded, because the play time comes
 * from them. A refusal empties that state, while a bad header or too high a bit rate still leaves
 * a filled record marked by its status.
 */
#include "songmanager/analysis/song_analyser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/message_box.hpp"
#include "songmanager/analysis/id3v2_text.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {

using cardlib::kTagBlockSize;

const char* RefusalMessage(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "";
    case Refusal::kCannotOpen: return kCannotOpenText;
    case Refusal::kPathTooLong: return "The path of that file is too long (at most 259 characters).";
    case Refusal::kTooShort: return "That file is too short to be an MP3 file.";
    case Refusal::kTooLarge: return "That file is too large (4 GB or more).";
    case Refusal::kTagPastEnd: return "The ID3v2 tag of that file runs past its end.";
    case Refusal::kReadFailed: return "That file could not be read.";
  }
  return "";
}

namespace {

// The length test comes first, so memcmp stays inside the 40 bytes; the probe that reaches
// furthest, OpusHead at 28, ends at 36.
bool At(const std::array<uint8_t, 40>& bytes, size_t offset, std::string_view text) {
  return offset + text.size() <= bytes.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

}  // namespace

// The refusal is asked first because Refuse also sets the header-error status and empties header_,
// so the later tests would describe cleared bytes.
std::string SongAnalyser::NotDownloadableReason() const {
  if (refusal_ != Refusal::kNone) return RefusalMessage(refusal_);
  if (!pc_file_) return "not a file on the PC";
  if (status_ == kAccepted) return {};
  if (status_ == kBitrateOver)
    return "bit rate " + std::to_string(pending_.bit_rate) + " kbit/s is over the watch's " +
           std::to_string(kHighestBitRate) + " kbit/s";
  // A container of another format, at the start of the file (or after an ID3v2 tag, as some write).
  if (pending_.audio_offset == 0) {
    if (At(format_bytes_, 0, "fLaC")) return "a FLAC file, not MP3";
    if (At(format_bytes_, 0, "OggS")) {
      // A first Ogg page has a 27-byte header and one segment length, so its packet starts at 28;
      // Vorbis puts a type byte before its name, hence 29.
      if (At(format_bytes_, 28, "OpusHead")) return "an Opus file, not MP3";
      if (At(format_bytes_, 29, "vorbis")) return "an Ogg Vorbis file, not MP3";
      return "an Ogg file, not MP3";
    }
    if (At(format_bytes_, 0, "RIFF") && At(format_bytes_, 8, "WAVE")) return "a WAV file, not MP3";
    if (At(format_bytes_, 4, "ftyp")) return "an M4A/AAC file, not MP3";
  }
  const std::string where = " at byte " + std::to_string(pending_.audio_offset) + ", where the audio must start";
  if (header_.sync != 0xFFF && header_.sync != 0xFFE) return "no MPEG audio frame header" + where;
  // The layer bits count backwards: 1 is Layer III, 2 is II, 3 is I, and 0 is reserved.
  if (header_.layer != 1) return "MPEG Layer " + std::string(header_.layer == 2 ? "II" : header_.layer == 3 ? "I" : "?") +
                                 " audio, not Layer III (MP3)";
  if (header_.bit_rate_index == 0) return "free-format bit rate, which the watch does not play";
  if (header_.bit_rate_index < 15 && header_.sampling_index < 3) {
    const uint32_t rate = kBitRateTable[mpeg_version_][header_.bit_rate_index];
    if (rate < kLowestBitRate)
      return "bit rate " + std::to_string(rate) + " kbit/s is under the watch's 32 kbit/s";
  }
  return "a damaged MPEG audio frame header" + where;
}

SongAnalyser::SongAnalyser(SongFileSource* files) : files_(files != nullptr ? *files : disk_) {}

// A VBR header without a frame count is passed on as not variable, since no average can be worked
// out from it.
ViewContext SongAnalyser::view_context() const {
  return ViewContext{mode_, pc_file_, mpeg_version_, genre_offset_, genre_list_, vbr_.variable && vbr_.frames != 0};
}

void SongAnalyser::ShowSongRecord(const cardlib::SongRecord& record) {
  rows_ = songmanager::ShowSongRecord(record, view_context());
}

uint32_t SongAnalyser::ReadId3v2Length() const { return Id3v2Length(leading_bytes_); }

// Needs pending_.data_size set. Returns 1 for a decoded header, even one over the highest rate,
// and 0 for a rejected one; a rejection leaves status_ alone and may leave low_sampling written,
// so AnalyseSongFile then clears the fields and sets the status itself.
int SongAnalyser::DecodeFrameHeader() {
  header_ = SplitFrameHeader(header_bytes_);
  if (header_.sync != 0xFFF && header_.sync != 0xFFE) {
    rows_ = EmptyRows(mode_);
    return 0;
  }
  // Set before the remaining checks, so that NotDownloadableReason can look up the rate of a
  // header rejected for too low a bit rate.
  mpeg_version_ = header_.sync == 0xFFE ? kMpeg25 : header_.id == 1 ? kMpeg1 : kMpeg2;
  if (header_.layer != 1 || header_.bit_rate_index >= 15 || header_.sampling_index >= 3) return 0;
  pending_.low_sampling = mpeg_version_ != kMpeg1 ? 1 : 0;
  const uint32_t bit_rate = kBitRateTable[mpeg_version_][header_.bit_rate_index];
  if (bit_rate < kLowestBitRate) return 0;
  pending_.bit_rate = bit_rate;
  // 64-bit product: files of 512 MiB and more would wrap; the quotient always fits 32 bits.
  pending_.play_time_ms = static_cast<uint32_t>(uint64_t{pending_.data_size} * 8u / bit_rate);
  status_ = bit_rate > kHighestBitRate ? kBitrateOver : kAccepted;
  pending_.sample_rate_index = header_.sampling_index;
  pending_.channel_mode = header_.mode;
  return 1;
}

// A rejected header leaves nothing of itself, or of an earlier file, in the record.
void SongAnalyser::ClearHeaderFields() {
  pending_.bit_rate = 0;
  pending_.play_time_ms = 0;
  pending_.sample_rate_index = 0;
  pending_.channel_mode = 0;
  pending_.low_sampling = 0;
}

int SongAnalyser::Refuse(Refusal refusal) {
  refusal_ = refusal;
  status_ = kHeaderError;
  tag_present_ = false;
  header_bytes_ = {};
  leading_bytes_ = {};
  format_bytes_ = {};
  header_ = {};
  vbr_ = {};
  mpeg_version_ = kMpeg1;
  // Keep only the user's character choice; a stale path or size must never reach the card.
  const cardlib::CharacterSelection character = pending_.character;
  pending_ = cardlib::SongRecord{};
  pending_.character = character;
  // A zeroed genre byte would mean genre 0, which is a real ID3v1 genre.
  pending_.tag_block[cardlib::kTagGenre] = kNoGenre;
  rows_ = EmptyRows(mode_);
  if (refusal == Refusal::kCannotOpen) pc_file_ = false;  // the folder tree drops the item
  platform::ShowMessageBox(RefusalMessage(refusal), kErrorCaption, platform::MessageIcon::Error);
  return 0;
}

int SongAnalyser::AnalyseSongFile(std::string_view path) {
  pc_file_ = true;
  refusal_ = Refusal::kNone;
  // The record holds the path as NUL-terminated text, so an inner NUL would cut it short and name
  // another file.
  if (path.find('\0') != std::string_view::npos) return Refuse(Refusal::kCannotOpen);
  if (path.size() >= cardlib::kPathSize) return Refuse(Refusal::kPathTooLong);
  std::fill(std::begin(pending_.source_path), std::end(pending_.source_path), '\0');
  std::copy(path.begin(), path.end(), pending_.source_path);

  const auto file = files_.Open(std::string(path));
  if (!file) return Refuse(Refusal::kCannotOpen);
  const auto info = file->Status();
  if (!info || !info->regular) return Refuse(Refusal::kCannotOpen);
  if (info->size > std::numeric_limits<uint32_t>::max()) return Refuse(Refusal::kTooLarge);
  // From here on size is at least 128, so the subtractions that find the tag block and the frame
  // header limit cannot wrap.
  if (info->size < kTagBlockSize) return Refuse(Refusal::kTooShort);
  const auto size = static_cast<uint32_t>(info->size);

  // One read of the first bytes serves as header candidate, ID3v2 header and most tags' frames.
  std::array<uint8_t, kHeadReadSize> head;
  const size_t head_size = std::min<size_t>(size, head.size());
  if (file->ReadAt(0, std::span(head).first(head_size)) != head_size) return Refuse(Refusal::kReadFailed);
  std::copy_n(head.begin(), kLeadingSize, leading_bytes_.begin());
  format_bytes_ = {};
  std::copy_n(head.begin(), std::min(head_size, format_bytes_.size()), format_bytes_.begin());
  // Provisional: the bytes at the audio offset replace these once the ID3v2 length is known.
  std::copy_n(head.begin(), kFrameHeaderSize, header_bytes_.begin());
  if (file->ReadAt(size - kTagBlockSize, pending_.tag_block) != kTagBlockSize) return Refuse(Refusal::kReadFailed);

  pending_.file_size = size;
  pending_.data_size = size;
  pending_.file_time = static_cast<uint32_t>(
      std::clamp<int64_t>(info->modified, 0, std::numeric_limits<uint32_t>::max()));

  const uint32_t id3v2 = ReadId3v2Length();
  if (id3v2 > 0) {
    // A whole frame header must fit behind the tag: with a 4-byte header, a 1,000-byte file may
    // have a tag of at most 996 bytes.
    if (id3v2 > size - kFrameHeaderSize) return Refuse(Refusal::kTagPastEnd);
    pending_.audio_offset = id3v2;
    pending_.data_size = size - id3v2;
  } else {
    pending_.audio_offset = 0;
  }
  // The first frame, with the VBR header it may carry.
  std::array<uint8_t, kFirstFrameReadSize> frame{};
  size_t frame_size = std::min<size_t>(frame.size(), size - pending_.audio_offset);
  if (pending_.audio_offset + frame_size <= head_size) {
    std::copy_n(head.begin() + pending_.audio_offset, frame_size, frame.begin());
  } else {
    frame_size = file->ReadAt(pending_.audio_offset, std::span(frame).first(frame_size));
    // A short read is accepted as long as the frame header came whole; frame_size then tells
    // FindVbrHeader where the valid bytes end.
    if (frame_size < kFrameHeaderSize) return Refuse(Refusal::kReadFailed);
  }
  std::copy_n(frame.begin(), kFrameHeaderSize, header_bytes_.begin());

  mpeg_version_ = kMpeg1;  // stays so when there is no sync to tell
  status_ = kAccepted;
  vbr_ = {};
  const int decoded = DecodeFrameHeader();
  if (decoded == 0) {
    ClearHeaderFields();
    status_ = kHeaderError;
  } else {
    if (pending_.low_sampling != 0) {
      pending_.substitute_header_length = kFrameHeaderSize;
      const auto substitute = SubstituteHeader(header_bytes_, mpeg_version_);
      std::copy(substitute.begin(), substitute.end(), pending_.substitute_header);
    }
    // Frames of differing rates: the first frame's rate tells nothing of the length.
    vbr_ = FindVbrHeader(std::span(frame).first(frame_size), header_, mpeg_version_);
    if (const uint32_t ms = VbrPlayTimeMs(vbr_, mpeg_version_, header_.sampling_index); ms != 0)
      pending_.play_time_ms = ms;
  }
  // This takes the 128 tag bytes off data_size after the play time was computed with them
  // included. PlayTimeFromFrameCount repeats that earlier sum, so moving this step before the
  // decoding would make constant-rate files look as if timed by frame count.
  tag_present_ = ParseTagBlock(pending_, pc_file_) == 1;
  if (!tag_present_) {
    // The watch's title, artist and album come from the tag block: without a version 1 tag it
    // is filled from the ID3v2 tag, else from the file's name.
    TagTexts texts = id3v2 > 0 ? ReadId3v2Texts(std::span(head).first(head_size), *file, size) : TagTexts{};
    // The file name supplies only what is missing: an ID3v2 artist without a title keeps its
    // artist.
    if (texts.title.empty()) {
      const TagTexts named = TagTextsFromFileName(path);
      texts.title = named.title;
      if (texts.artist.empty()) texts.artist = named.artist;
    }
    FillTagBlock(pending_, texts, texts.genre.empty() ? kNoGenre : GenreNumberFromText(texts.genre, genre_list_));
  }
  // Stamped last because the tag steps also write the comment field and would overwrite the status
  // text.
  if (status_ == kHeaderError) StampComment(pending_, kHeaderErrorText);
  if (status_ == kBitrateOver) StampComment(pending_, kBitrateOverText);
  ShowSongRecord(pending_);
  return 1;
}

}  // namespace songmanager
