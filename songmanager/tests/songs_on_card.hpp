#pragma once
// Two songs on a card in memory with their MP3 files in a folder, for the tests of the popup
// menus' commands over FakeCardLibrary: song 1 ("one.mp3", 30000 bytes) has 100 bytes of ID3v2
// tag before its audio, song 2 ("two.mp3", 20000 bytes) none; the card holds each file from its
// audio offset on.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "songmanager/tests/fake_card_library.hpp"

namespace songmanager::testing {

// Bytes that start with an MPEG-1 Layer III frame header.
inline std::vector<uint8_t> SongBytes(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(b.data(), header, sizeof header);
  return b;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct SongsOnCard {
  // Writes the files into `music` and puts the songs on the library's card.
  SongsOnCard(const std::filesystem::path& music, FakeCardLibrary& library) {
    std::filesystem::create_directories(music);
    files = {SongBytes(30000, 1), SongBytes(20000, 2)};
    const uint32_t offsets[] = {100, 0};
    library.card.assign(1u << 20, 0xEE);
    for (size_t k = 0; k < 2; ++k) {
      const std::filesystem::path file = music / (k == 0 ? "one.mp3" : "two.mp3");
      WriteBytes(file, files[k]);
      cardlib::SongRecord r{};
      const std::string path = file.string();
      std::strncpy(r.source_path, path.c_str(), sizeof r.source_path - 1);
      r.file_size = r.data_size = static_cast<uint32_t>(files[k].size());
      r.audio_offset = offsets[k];
      r.bit_rate = 128;
      records.push_back(r);
      const uint32_t start = 0x4200 + 0x10000 * static_cast<uint32_t>(k);
      library.starts.push_back(start);
      std::copy(files[k].begin() + offsets[k], files[k].end(), library.card.begin() + start);
    }
    library.PutSongs(records);
  }
  // The song's file from its audio offset on, as the card holds it.
  std::vector<uint8_t> Audio(size_t k) const {
    return std::vector<uint8_t>(files[k].begin() + records[k].audio_offset, files[k].end());
  }

  std::vector<std::vector<uint8_t>> files;
  std::vector<cardlib::SongRecord> records;
};

}  // namespace songmanager::testing
