#pragma once
// A card in memory with songs downloaded as the update downloads them: MP3-like files whose first
// audio bytes are a Layer III frame header, records as the analysis fills them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardlib/layout/song_block.hpp"
#include "cardlib/records/file_port.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/store/memory_card.hpp"
#include "platform/message_box.hpp"

namespace cardlib::testing {

inline constexpr uint8_t kMpeg1Header[4] = {0xFF, 0xFB, 0x90, 0x64};  // 128 kbit/s, 44.1 kHz, joint stereo
inline constexpr uint8_t kMpeg2Header[4] = {0xFF, 0xF3, 0x80, 0xC0};  // 64 kbit/s, 22.05 kHz, mono
inline constexpr uint8_t kMpeg2Substitute[4] = {0xFF, 0xFB, 0x50, 0xC0};

struct SampleSong {
  std::vector<uint8_t> file;
  SongRecord record{};
};

// `audio` bytes of audio after an ID3v2 tag of `id3v2` bytes, with a version 1 tag when `tagged`.
inline SampleSong MakeSong(const std::string& title, bool mpeg2, uint32_t id3v2, uint32_t audio, bool tagged) {
  SampleSong s;
  s.file.resize(id3v2 + audio);
  for (size_t i = 0; i < s.file.size(); ++i) s.file[i] = static_cast<uint8_t>(i * 7 + title.size());
  if (id3v2 > 0) std::memcpy(s.file.data(), "ID3", 3);
  std::memcpy(s.file.data() + id3v2, mpeg2 ? kMpeg2Header : kMpeg1Header, 4);
  SongRecord& r = s.record;
  if (tagged) {
    uint8_t* tag = s.file.data() + s.file.size() - 128;
    std::memset(tag, 0, 128);
    std::memcpy(tag, "TAG", 3);
    std::strncpy(reinterpret_cast<char*>(tag + kTagTitle), title.c_str(), kTagTextSize);
    std::memcpy(tag + kTagArtist, "Artist", 6);
    std::memcpy(tag + kTagAlbum, "Album", 5);
    std::memcpy(tag + kTagYear, "2002", 4);
    std::memcpy(tag + kTagComment, "comment", 7);
    tag[kTagGenre] = 12;
    std::memcpy(r.tag_block, tag, 128);
  } else {
    std::memcpy(r.tag_block + kTagComment, "No ID3Tag or ID3Tag Error", 26);
    r.tag_block[kTagGenre] = 255;
  }
  std::snprintf(r.source_path, sizeof r.source_path, "/music/%s.mp3", title.c_str());
  r.file_size = static_cast<uint32_t>(s.file.size());
  r.audio_offset = id3v2;
  r.data_size = audio - (tagged ? 128 : 0);
  r.bit_rate = mpeg2 ? 64 : 128;
  r.play_time_ms = audio * 8 / r.bit_rate;
  r.sample_rate_index = 0;
  r.channel_mode = mpeg2 ? 3 : 1;
  if (mpeg2) {
    r.low_sampling = 1;
    r.substitute_header_length = 4;
    std::memcpy(r.substitute_header, kMpeg2Substitute, 4);
  }
  return s;
}

class CardFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kCardSize = 2 * 1024 * 1024;
  const std::filesystem::path kRecordFile = "/library/kavrodat0.id";

  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    card_.SetCid({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6});
    session_.record_file = kRecordFile;
    b_->measured_capacity = kCardSize;
    ResetSongBuffer(*b_);
    b_->blocks = MakeBlockList(kCardSize);
    b_->header.cid = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  // Adds the song and writes its block as the download does; the directory follows in Write().
  void Download(const SampleSong& song) {
    const uint32_t k = SongCount(*b_);
    ASSERT_TRUE(AddSong(*b_, song.record));
    const auto block = BuildSongBlock(PlanSongBlock(song.record), song.file);
    ASSERT_TRUE(block.has_value());
    ASSERT_TRUE(card_.WriteCardRange(b_->header.start[k], *block));
    b_->on_card[k] = 1;
  }
  void Write() { ASSERT_TRUE(WriteDirectory(session_, *b_)); }

  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  MemoryCard card_{kCardSize, 0xEE};
  MemoryFiles files_;
  PseudoRandom random_{77};
  CardSession session_{card_, files_, random_};
  std::unique_ptr<SongBuffer> b_ = std::make_unique<SongBuffer>();
};

}  // namespace cardlib::testing
