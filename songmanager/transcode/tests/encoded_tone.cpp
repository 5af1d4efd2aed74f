#include "songmanager/transcode/tests/encoded_tone.hpp"

#include <lame/lame.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace songmanager::testing {

bool WriteEncodedTone(const std::filesystem::path& path, double seconds, int rate, int kbps, const std::string& title) {
  lame_global_flags* g = lame_init();
  lame_set_in_samplerate(g, rate);
  lame_set_out_samplerate(g, rate);
  lame_set_num_channels(g, 2);
  lame_set_brate(g, kbps);
  lame_set_VBR(g, vbr_off);
  lame_set_bWriteVbrTag(g, 0);
  lame_set_write_id3tag_automatic(g, 0);
  if (lame_init_params(g) < 0) {
    lame_close(g);
    return false;
  }
  const auto n = static_cast<size_t>(seconds * rate);
  std::vector<short> pcm(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    pcm[2 * i] = static_cast<short>(8000 * std::sin(2 * M_PI * 440 * t));
    pcm[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * M_PI * 660 * t));
  }
  std::vector<unsigned char> mp3(static_cast<size_t>(1.25 * static_cast<double>(n) + 7200) + 7200);
  int m = lame_encode_buffer_interleaved(g, pcm.data(), static_cast<int>(n), mp3.data(), static_cast<int>(mp3.size()));
  if (m < 0) {
    lame_close(g);
    return false;
  }
  const int f = lame_encode_flush(g, mp3.data() + m, static_cast<int>(mp3.size()) - m);
  lame_close(g);
  if (f < 0) return false;
  mp3.resize(static_cast<size_t>(m + f));
  if (!title.empty()) {
    unsigned char tag[128] = {'T', 'A', 'G'};
    std::strncpy(reinterpret_cast<char*>(tag + 3), title.c_str(), 30);
    std::memcpy(tag + 33, "Tone Artist", 11);
    tag[127] = 7;
    mp3.insert(mp3.end(), tag, tag + 128);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
  return static_cast<bool>(out);
}

}  // namespace songmanager::testing
