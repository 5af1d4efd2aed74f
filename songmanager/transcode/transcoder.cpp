// The transcoder over FFmpeg's libraries (libavformat reads the container, libavcodec decodes,
// libswresample gives 16-bit samples at the encoder's rate) and libmp3lame (constant rate).
#include "songmanager/transcode/transcoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/read_only_file.hpp"
#include "songmanager/analysis/genre_list.hpp"
#include "songmanager/analysis/watch_text.hpp"

namespace songmanager {
namespace {

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ResamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct LameCloser {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The container's tag, else the audio stream's (Ogg and Opus keep theirs there).
std::string Meta(const AVFormatContext* format, const AVStream* stream, const char* key) {
  for (const AVDictionary* d : {format->metadata, stream->metadata}) {
    const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    if (e != nullptr && e->value != nullptr && e->value[0] != '\0') return e->value;
  }
  return {};
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// UTF-8 to UTF-16 code units; a byte that is no part of a sequence counts as Latin-1.
std::u16string Utf16FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const size_t more = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    bool whole = more > 0 && i + more < s.size();
    char32_t c = b & (0x3F >> more);
    for (size_t k = 1; k <= more && whole; ++k) {
      const auto next = static_cast<uint8_t>(s[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!whole) c = b, i += 1;
    else i += more + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeId3v2Tag(const TranscodeTags& tags) {
  std::vector<uint8_t> frames;
  const auto frame = [&frames](const char* id, const std::string& text) {
    if (text.empty()) return;
    const std::u16string units = Utf16FromUtf8(text);
    frames.insert(frames.end(), id, id + 4);
    PutBig32(frames, static_cast<uint32_t>(1 + 2 + units.size() * 2 + 2));
    frames.insert(frames.end(), {0, 0, 1, 0xFF, 0xFE});  // flags; UTF-16 with a little-endian mark
    for (const char16_t u : units) frames.insert(frames.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
    frames.insert(frames.end(), {0, 0});
  };
  frame("TIT2", tags.title);
  frame("TPE1", tags.artist);
  frame("TALB", tags.album);
  frame("TYER", tags.year.substr(0, 4));
  frame("TRCK", tags.track);
  frame("TCON", tags.genre);
  if (frames.empty()) return {};
  const auto n = static_cast<uint32_t>(frames.size());
  std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
                           static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

std::array<uint8_t, 128> EncodeId3v1Tag(const TranscodeTags& tags, const std::filesystem::path& genre_list) {
  std::array<uint8_t, 128> tag{};
  std::memcpy(tag.data(), "TAG", 3);
  const auto put = [&tag](size_t at, size_t width, const std::string& utf8) {
    const std::string text = WatchTextFromUtf8(utf8);
    std::memcpy(tag.data() + at, text.data(), std::min(width, text.size()));
  };
  put(3, 30, tags.title);
  put(33, 30, tags.artist);
  put(63, 30, tags.album);
  put(93, 4, tags.year);
  // ID3 v1.1: a track number in the comment's last byte, after a NUL.
  const int track = std::atoi(tags.track.c_str());
  if (track > 0 && track < 256) tag[126] = static_cast<uint8_t>(track);
  int genre = FindGenreNumber(tags.genre, genre_list);
  if (genre < 0 && !tags.genre.empty() && std::isdigit(static_cast<unsigned char>(tags.genre[0])) != 0)
    genre = std::atoi(tags.genre.c_str());
  tag[127] = genre >= 0 && genre < 255 ? static_cast<uint8_t>(genre) : 255;
  return tag;
}

bool TranscoderAvailable() { return true; }

std::string TranscoderMissingText() { return ""; }

TranscodeResult TranscodeFile(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                              const TranscodeProgress& progress) {
  TranscodeResult r;
  r.rate = kbps;
  const std::string name = input.string();
  // Only plain files, as the analysis reads them: never a FIFO or a device.
  {
    std::error_code ec;
    const auto status = std::filesystem::status(input, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
      r.error = name + ": cannot be opened";
      return r;
    }
  }
  const auto no_audio = [&] {
    r.error = name + ": cannot be transcoded: the decoder finds no audio it can read in it";
    return r;
  };
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, name.c_str(), nullptr, nullptr) < 0) return no_audio();
  const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return no_audio();
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) return no_audio();
  AVStream* stream = format->streams[index];
  const std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return no_audio();
  decoder->thread_count = 1;  // files are transcoded side by side, one thread each
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return no_audio();

  TranscodeTags tags;
  tags.title = Meta(format.get(), stream, "title");
  tags.artist = Meta(format.get(), stream, "artist");
  tags.album = Meta(format.get(), stream, "album");
  tags.year = Meta(format.get(), stream, "date");
  if (tags.year.empty()) tags.year = Meta(format.get(), stream, "year");
  tags.track = Meta(format.get(), stream, "track");
  tags.genre = Meta(format.get(), stream, "genre");
  if (tags.title.empty()) {
    // No title in the file's own tag: its name gives it ("Artist - Title.flac"), as for an MP3.
    std::string stem = input.stem().string();
    const size_t dash = stem.find(" - ");
    if (dash != std::string::npos && dash > 0 && dash + 3 < stem.size()) {
      if (tags.artist.empty()) tags.artist = stem.substr(0, dash);
      stem = stem.substr(dash + 3);
    }
    tags.title = stem;
  }
  r.tags = tags;

  // 48 kHz stays; everything else goes to 44.1 kHz, and lame picks a lower rate for a low bit rate.
  const int in_rate = decoder->sample_rate;
  const int rate = in_rate == 48000 ? 48000 : 44100;
  const int channels = decoder->ch_layout.nb_channels == 1 ? 1 : 2;
  AVChannelLayout out_layout{};
  av_channel_layout_default(&out_layout, channels);
  SwrContext* made = nullptr;
  if (swr_alloc_set_opts2(&made, &out_layout, AV_SAMPLE_FMT_S16, rate, &decoder->ch_layout, decoder->sample_fmt,
                          in_rate, 0, nullptr) < 0 ||
      made == nullptr)
    return no_audio();
  const std::unique_ptr<SwrContext, ResamplerFreer> resampler(made);
  if (swr_init(resampler.get()) < 0) return no_audio();

  const std::unique_ptr<lame_global_flags, LameCloser> lame(lame_init());
  if (!lame) return no_audio();
  lame_set_in_samplerate(lame.get(), rate);
  lame_set_num_channels(lame.get(), channels);
  lame_set_out_samplerate(lame.get(), 0);  // lame's choice: 44.1 or 48 kHz, or an MPEG-2 rate for a low bit rate
  lame_set_mode(lame.get(), channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame.get(), kbps);
  lame_set_VBR(lame.get(), vbr_off);
  // No tag frame of the encoder's own: the watch needs a real frame header at the first byte.
  lame_set_bWriteVbrTag(lame.get(), 0);
  lame_set_write_id3tag_automatic(lame.get(), 0);
  if (lame_init_params(lame.get()) < 0) return no_audio();

  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(output.c_str(), "wb"));
  if (!out) {
    r.error = output.string() + ": cannot be created";
    return r;
  }
  const auto id3v2 = EncodeId3v2Tag(tags);
  bool written = std::fwrite(id3v2.data(), 1, id3v2.size(), out.get()) == id3v2.size();
  std::vector<int16_t> pcm;
  std::vector<unsigned char> mp3;
  uint64_t samples = 0;
  bool failed = false;

  const auto encode = [&](int count) {
    if (count <= 0) return true;
    mp3.resize(static_cast<size_t>(1.25 * count + 7200));
    const int m = channels == 2
                      ? lame_encode_buffer_interleaved(lame.get(), pcm.data(), count, mp3.data(), static_cast<int>(mp3.size()))
                      : lame_encode_buffer(lame.get(), pcm.data(), pcm.data(), count, mp3.data(), static_cast<int>(mp3.size()));
    if (m < 0) return false;
    samples += static_cast<uint64_t>(count);
    return std::fwrite(mp3.data(), 1, static_cast<size_t>(m), out.get()) == static_cast<size_t>(m);
  };
  const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  // Converts one decoded frame (nullptr: what the resampler still holds) and encodes it.
  const auto convert = [&](const AVFrame* f) {
    const int room = swr_get_out_samples(resampler.get(), f != nullptr ? f->nb_samples : 0);
    if (room <= 0) return true;
    pcm.resize(static_cast<size_t>(room) * static_cast<size_t>(channels));
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
    const int got = swr_convert(resampler.get(), planes, room, f != nullptr ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                f != nullptr ? f->nb_samples : 0);
    return got >= 0 && encode(got);
  };
  const auto drain = [&] {
    for (;;) {
      const int ret = avcodec_receive_frame(decoder.get(), frame.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return true;
      if (ret < 0) return false;
      const bool ok = convert(frame.get());
      av_frame_unref(frame.get());
      if (!ok) return false;
    }
  };
  const int64_t total = avio_size(format->pb);
  while (!failed && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      // A damaged packet is skipped, as players do; the rest of the song still comes.
      if (avcodec_send_packet(decoder.get(), packet.get()) >= 0 && !drain()) failed = true;
    }
    const int64_t at = packet->pos;
    av_packet_unref(packet.get());
    if (progress && at >= 0 && total > 0 && !progress(static_cast<uint64_t>(at), static_cast<uint64_t>(total))) {
      out.reset();
      std::filesystem::remove(output);
      r.error = name + ": transcoding stopped";
      return r;
    }
  }
  if (!failed) {
    avcodec_send_packet(decoder.get(), nullptr);
    failed = !drain() || !convert(nullptr);
  }
  if (failed || samples == 0) {
    out.reset();
    std::filesystem::remove(output);
    return no_audio();
  }
  mp3.resize(7200);
  const int m = lame_encode_flush(lame.get(), mp3.data(), static_cast<int>(mp3.size()));
  written = written && m >= 0 && std::fwrite(mp3.data(), 1, static_cast<size_t>(m), out.get()) == static_cast<size_t>(m);
  // An MP3's own version 1 tag is kept as it stands (its comment too); others get one made.
  std::array<uint8_t, 128> v1 = EncodeId3v1Tag(tags, DefaultGenreList());
  if (std::strcmp(format->iformat->name, "mp3") == 0) {
    platform::ReadOnlyFile file(name);
    const auto status = file.is_open() ? file.Status() : std::nullopt;
    std::array<uint8_t, 128> tail{};
    if (status && status->size >= 128 && file.ReadAt(status->size - 128, tail).bytes == tail.size() &&
        std::memcmp(tail.data(), "TAG", 3) == 0)
      v1 = tail;
  }
  written = written && std::fwrite(v1.data(), 1, v1.size(), out.get()) == v1.size();
  written = std::fclose(out.release()) == 0 && written;
  if (!written) {
    std::filesystem::remove(output);
    r.error = output.string() + ": could not be written whole";
    return r;
  }
  if (progress && total > 0) progress(static_cast<uint64_t>(total), static_cast<uint64_t>(total));
  r.ok = true;
  r.audio_seconds = static_cast<double>(samples) / static_cast<double>(rate);
  return r;
}

}  // namespace songmanager
