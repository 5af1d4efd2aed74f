#pragma once
// The analysis of one MP3 file into the pending song record: ID3v2 length, the Layer III frame
// header that must stand at the first audio byte, the bit-rate limits, the ID3v1 tag, sizes and
// play time. One analyser belongs to the main window and holds the only pending record, which is
// reused for every file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "songmanager/analysis/frame_header.hpp"
#include "songmanager/analysis/mpeg_tables.hpp"
#include "songmanager/analysis/song_file.hpp"
#include "songmanager/analysis/song_view.hpp"
#include "songmanager/analysis/vbr_header.hpp"

namespace songmanager {

// Why the last file was refused before its header could be judged.
enum class Refusal {
  kNone,
  kCannotOpen,     // missing, unreadable, or not a plain file (folder, pipe, device)
  kPathTooLong,    // would not fit the record's source path with its NUL
  kTooShort,       // under 128 bytes: no room for the tag area
  kTooLarge,       // sizes are 32-bit in the record
  kTagPastEnd,     // the ID3v2 length leaves no frame header inside the file
  kReadFailed,     // the file gave fewer bytes than its size promised
};

// The message shown for a refusal (empty for kNone).
const char* RefusalMessage(Refusal refusal);
inline constexpr char kErrorCaption[] = "Error Message";
inline constexpr char kCannotOpenText[] = "Can't Open that file.";

class SongAnalyser {
 public:
  // Reads through `files`, which must outlive the analyser; by default the disk.
  explicit SongAnalyser(SongFileSource* files = nullptr);
  // There is one pending record; a copy would also share (or lose) the file source.
  SongAnalyser(const SongAnalyser&) = delete;
  SongAnalyser& operator=(const SongAnalyser&) = delete;

  // Fills the pending record for the file at `path` and shows it. Returns 1 when the file was
  // analysed (whatever its status), 0 when it was refused (message shown, record emptied,
  // status header error).
  int AnalyseSongFile(std::string_view path);

  // The analysis steps on the analyser's own bytes.
  int DecodeFrameHeader();
  uint32_t ReadId3v2Length() const;
  // Fills the view's rows for a record in the current mode.
  void ShowSongRecord(const cardlib::SongRecord& record);

  cardlib::SongRecord& pending_record() { return pending_; }
  const cardlib::SongRecord& pending_record() const { return pending_; }
  AnalysisStatus status() const { return status_; }
  void set_status(AnalysisStatus status) { status_ = status; }
  MpegVersion mpeg_version() const { return mpeg_version_; }
  bool pc_file() const { return pc_file_; }
  void set_pc_file(bool pc_file) { pc_file_ = pc_file; }
  Refusal refusal() const { return refusal_; }
  const FrameHeader& decoded_header() const { return header_; }
  // The VBR (or Info) header of the last file's first frame.
  const VbrHeader& vbr_header() const { return vbr_; }
  // Whether the last file carried an ID3 version 1 tag.
  bool tag_present() const { return tag_present_; }
  // Why the last file is not downloadable, for the owner ("bit rate 192 kbit/s is over the
  // watch's 128 kbit/s", "a FLAC file, not MP3"); empty when it is.
  std::string NotDownloadableReason() const;
  // Whether a transcode can make the last file one the watch takes: it could be read, and its
  // refusal was its format, layer or rate.
  bool transcodable() const { return pc_file_ && refusal_ == Refusal::kNone && status_ != kAccepted; }
  // What DownloadSong would accept: a PC file whose header was accepted.
  bool downloadable() const { return pc_file_ && status_ == kAccepted; }

  void set_header_bytes(const std::array<uint8_t, kFrameHeaderSize>& bytes) { header_bytes_ = bytes; }
  void set_leading_bytes(const std::array<uint8_t, kLeadingSize>& bytes) { leading_bytes_ = bytes; }

  InfoMode mode() const { return mode_; }
  void set_mode(InfoMode mode) { mode_ = mode; }
  int genre_offset() const { return genre_offset_; }
  void set_genre_offset(int offset) { genre_offset_ = offset; }
  void set_genre_list(std::filesystem::path list) { genre_list_ = std::move(list); }
  ViewContext view_context() const;
  // The information view's value column as last filled.
  const std::vector<InfoRow>& rows() const { return rows_; }

 private:
  int Refuse(Refusal refusal);
  void ClearHeaderFields();

  DiskSongFileSource disk_;
  SongFileSource& files_;
  cardlib::SongRecord pending_{};
  std::array<uint8_t, kFrameHeaderSize> header_bytes_{};
  std::array<uint8_t, kLeadingSize> leading_bytes_{};
  std::array<uint8_t, 40> format_bytes_{};  // the first bytes, to name a container that is no MP3
  FrameHeader header_{};
  VbrHeader vbr_{};
  MpegVersion mpeg_version_ = kMpeg1;
  AnalysisStatus status_ = kAccepted;
  bool pc_file_ = false;
  bool tag_present_ = false;
  Refusal refusal_ = Refusal::kNone;
  InfoMode mode_ = InfoMode::kTag;
  int genre_offset_ = 0;
  std::filesystem::path genre_list_ = DefaultGenreList();
  std::vector<InfoRow> rows_ = EmptyRows(InfoMode::kTag);
};

}  // namespace songmanager
