// The transcoder over libmpg123 (decoding to 16-bit samples) and libmp3lame (constant rate).
#include "songmanager/transcode/transcoder.hpp"

#include <lame/lame.h>
#include <mpg123.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bounded_file.hpp"

namespace songmanager {
namespace {

struct Mpg123Deleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};
struct LameDeleter {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

uint32_t Id3v2Length(const std::vector<uint8_t>& file) {
  if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return 0;
  // Syncsafe, as the tag's writers mean it.
  const uint64_t n = 10 + ((file[6] & 0x7Fu) << 21 | (file[7] & 0x7Fu) << 14 | (file[8] & 0x7Fu) << 7 | (file[9] & 0x7Fu));
  return n <= file.size() ? static_cast<uint32_t>(n) : 0;
}

}  // namespace

bool TranscoderAvailable() { return true; }

std::string TranscoderMissingText() { return ""; }

TranscodeResult TranscodeFile(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                              const TranscodeProgress& progress) {
  TranscodeResult r;
  r.rate = kbps;
  const std::string name = input.string();
  const platform::FileBytes in = platform::ReadBoundedFile(input, {"MP3 file", uint64_t{1} << 32, platform::kRegularFile});
  if (!in.error.empty()) {
    r.error = in.error;
    return r;
  }
  const uint32_t id3v2 = Id3v2Length(in.bytes);
  const bool has_v1 = in.bytes.size() >= id3v2 + 128 && std::memcmp(in.bytes.data() + in.bytes.size() - 128, "TAG", 3) == 0;
  const size_t audio_end = in.bytes.size() - (has_v1 ? 128 : 0);

  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, Mpg123Deleter> mh(mpg123_new(nullptr, &err));
  if (!mh) {
    r.error = name + ": the decoder could not be started";
    return r;
  }
  mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(mh.get());
  for (const long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(mh.get()) != MPG123_OK) {
    r.error = name + ": the decoder could not be started";
    return r;
  }

  std::unique_ptr<lame_global_flags, LameDeleter> lame;
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(output.c_str(), "wb"));
  if (!out) {
    r.error = output.string() + ": cannot be created";
    return r;
  }
  bool written = std::fwrite(in.bytes.data(), 1, id3v2, out.get()) == id3v2;
  std::vector<unsigned char> mp3(1 << 16);
  std::vector<short> pcm(1 << 15);
  long rate = 0;
  int channels = 0;
  uint64_t frames = 0;
  bool failed = false;

  const auto encode = [&](size_t samples) {
    const int per = channels == 2 ? 2 : 1;
    const auto n = static_cast<int>(samples / static_cast<size_t>(per));
    mp3.resize(static_cast<size_t>(1.25 * n + 7200));
    const int m = per == 2 ? lame_encode_buffer_interleaved(lame.get(), pcm.data(), n, mp3.data(), static_cast<int>(mp3.size()))
                           : lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), n, mp3.data(), static_cast<int>(mp3.size()));
    if (m < 0) return false;
    frames += static_cast<uint64_t>(n);
    return std::fwrite(mp3.data(), 1, static_cast<size_t>(m), out.get()) == static_cast<size_t>(m);
  };
  const auto start_encoder = [&]() {
    int encoding = 0;
    mpg123_getformat(mh.get(), &rate, &channels, &encoding);
    lame.reset(lame_init());
    if (!lame) return false;
    lame_set_in_samplerate(lame.get(), static_cast<int>(rate));
    lame_set_num_channels(lame.get(), channels);
    lame_set_out_samplerate(lame.get(), static_cast<int>(rate));
    if (channels == 1) lame_set_mode(lame.get(), MONO);
    lame_set_brate(lame.get(), kbps);
    lame_set_VBR(lame.get(), vbr_off);
    // No tag frame of the encoder's own: the watch needs a real frame header at the first byte.
    lame_set_bWriteVbrTag(lame.get(), 0);
    lame_set_write_id3tag_automatic(lame.get(), 0);
    return lame_init_params(lame.get()) >= 0;
  };

  constexpr size_t kFeed = 16 * 1024;
  for (size_t at = id3v2; at < audio_end && !failed;) {
    const size_t n = std::min(kFeed, audio_end - at);
    if (mpg123_feed(mh.get(), in.bytes.data() + at, n) != MPG123_OK) {
      failed = true;
      break;
    }
    at += n;
    for (;;) {
      size_t got = 0;
      const int ret = mpg123_read(mh.get(), reinterpret_cast<unsigned char*>(pcm.data()), pcm.size() * sizeof(short), &got);
      if (ret == MPG123_NEW_FORMAT) {
        if (lame) {  // a second format mid-file is not one song
          failed = true;
          break;
        }
        if (!start_encoder()) failed = true;
        continue;
      }
      if (got > 0 && lame && !encode(got / sizeof(short))) failed = true;
      if (ret == MPG123_NEED_MORE || failed) break;
      if (ret != MPG123_OK) {
        failed = !lame;  // trailing junk after decoded audio ends the song
        break;
      }
    }
    if (progress && !progress(at, audio_end)) {
      r.error = name + ": transcoding stopped";
      return r;
    }
  }
  if (failed || !lame || frames == 0) {
    std::filesystem::remove(output);
    r.error = name + ": cannot be transcoded: the decoder finds no MPEG audio it can read in it";
    return r;
  }
  const int m = lame_encode_flush(lame.get(), mp3.data(), static_cast<int>(mp3.size()));
  written = written && m >= 0 && std::fwrite(mp3.data(), 1, static_cast<size_t>(m), out.get()) == static_cast<size_t>(m);
  if (has_v1) written = written && std::fwrite(in.bytes.data() + in.bytes.size() - 128, 1, 128, out.get()) == 128;
  written = std::fclose(out.release()) == 0 && written;
  if (!written) {
    std::filesystem::remove(output);
    r.error = output.string() + ": could not be written whole";
    return r;
  }
  r.ok = true;
  r.audio_seconds = static_cast<double>(frames) / static_cast<double>(rate);
  return r;
}

}  // namespace songmanager
