// Fuzz target for the MP3 analysis: any bytes as a file, analysed by one analyser that is reused
// from input to input as the window reuses its pending record, then checked for what must hold.
// The same bytes, as a song record read back from a card record file, go through the view.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/message_box.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace {

using namespace songmanager;

class SilentMessageBox final : public platform::MessageBoxPort {
 public:
  platform::MessageAnswer Show(const platform::MessageBoxRequest& request) override {
    return platform::SafeAnswer(request.buttons);
  }
};

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "analysis invariant broken: %s\n", what);
  std::abort();
}

void CheckRecord(const SongAnalyser& analyser, size_t size) {
  const cardlib::SongRecord& r = analyser.pending_record();
  Check(analyser.rows().size() == (analyser.mode() == InfoMode::kTag ? 8u : 6u), "row count");
  Check(r.source_path[cardlib::kPathSize - 1] == '\0', "path ends in NUL");
  if (analyser.refusal() != Refusal::kNone) {
    Check(analyser.status() == kHeaderError, "refused file has header error");
    Check(!analyser.downloadable(), "refused file not downloadable");
    Check(r.file_size == 0 && r.source_path[0] == '\0' && r.bit_rate == 0 && r.low_sampling == 0, "refusal clears");
    for (const auto& row : analyser.rows()) Check(row.value.empty(), "refused rows empty");
    return;
  }
  Check(r.file_size == size, "file size");
  Check(r.audio_offset <= r.file_size - 4, "header inside the file");
  Check(r.data_size <= r.file_size - r.audio_offset, "data size within the audio");
  if (analyser.status() == kHeaderError) {
    Check(r.bit_rate == 0 && r.play_time_ms == 0 && r.low_sampling == 0, "rejected header leaves nothing");
    return;
  }
  Check(r.bit_rate >= kLowestBitRate && r.bit_rate <= 320, "bit rate range");
  Check((analyser.status() == kAccepted) == (r.bit_rate <= kHighestBitRate), "128 kbit/s limit");
  if (VbrPlayTimeMs(analyser.vbr_header(), analyser.mpeg_version(), analyser.decoded_header().sampling_index) == 0)
    Check(r.play_time_ms == static_cast<uint32_t>((r.file_size - r.audio_offset) * 8u) / r.bit_rate, "play time");
  else
    Check(r.play_time_ms == VbrPlayTimeMs(analyser.vbr_header(), analyser.mpeg_version(),
                                          analyser.decoded_header().sampling_index), "play time from the frame count");
  Check(r.sample_rate_index < 3 && r.channel_mode < 4, "indexes");
  Check((r.low_sampling != 0) == (analyser.mpeg_version() != kMpeg1), "low-sampling flag");
  if (r.low_sampling != 0) {
    Check(r.substitute_header_length == 4, "substitute length");
    Check(r.substitute_header[0] == 0xFF && (r.substitute_header[1] & 0xF8) == 0xF8, "substitute sync");
    Check(kBitRateTable[kMpeg1][r.substitute_header[2] >> 4] >= r.bit_rate, "substitute rate");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool port_set = [] {
    platform::SetMessageBoxPort(std::make_shared<SilentMessageBox>());
    return true;
  }();
  (void)port_set;
  static MemorySongFileSource files;
  static SongAnalyser analyser(&files);
  static const bool list_set = [] {
    analyser.set_genre_list(ZOLARIA_GENRE_LIST);
    return true;
  }();
  (void)list_set;

  // The first byte picks the view mode and genre offset for this round.
  const uint8_t knobs = size > 0 ? data[0] : 0;
  analyser.set_mode((knobs & 1) != 0 ? InfoMode::kDetail : InfoMode::kTag);
  analyser.set_genre_offset((knobs & 2) != 0 ? 1 : 0);
  files.Put("/fuzz/song.mp3", std::vector<uint8_t>(data, data + size));
  analyser.AnalyseSongFile("/fuzz/song.mp3");
  CheckRecord(analyser, size);

  // A watch song's record as a record file may hold it, damaged or not.
  if (size >= cardlib::kSongRecordSize) {
    cardlib::SongRecord song;
    std::memcpy(&song, data, sizeof song);
    ParseTagBlock(song, false);
    ViewContext context = analyser.view_context();
    context.pc_file = false;
    for (const InfoMode mode : {InfoMode::kTag, InfoMode::kDetail}) {
      context.mode = mode;
      const auto rows = ShowSongRecord(song, context);
      for (const auto& row : rows) Check(row.value.size() <= 300, "row length");
    }
  }
  return 0;
}
