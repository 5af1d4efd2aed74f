// The transcoder module: FFmpeg's libraries (libavformat reads the container, libavcodec
// decodes, libswresample gives 16-bit samples at the encoder's rate) and libmp3lame (constant
// rate).
#include "songmanager/transcode/transcode_module.hpp"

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
#include <mutex>
#include <vector>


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

// The input opened with its audio stream's decoder; empty members when it cannot be.
struct Input {
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  AVStream* stream = nullptr;
  int index = -1;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder;
};

bool OpenInput(const std::string& name, Input& in) {
  // The libraries' own messages would land among the program's; set once, as threads open files.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, name.c_str(), nullptr, nullptr) < 0) return false;
  in.format.reset(opened);
  if (avformat_find_stream_info(in.format.get(), nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  in.index = av_find_best_stream(in.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (in.index < 0 || codec == nullptr) return false;
  in.stream = in.format->streams[in.index];
  in.decoder.reset(avcodec_alloc_context3(codec));
  if (!in.decoder || avcodec_parameters_to_context(in.decoder.get(), in.stream->codecpar) < 0) return false;
  in.decoder->thread_count = 1;  // files are transcoded side by side, one thread each
  return avcodec_open2(in.decoder.get(), codec, nullptr) >= 0;
}

// Only plain files, as the analysis reads them: never a FIFO or a device.
bool PlainFile(const std::filesystem::path& input) {
  std::error_code ec;
  return std::filesystem::is_regular_file(input, ec);
}

std::string NoAudio(const std::string& name) {
  return name + ": cannot be transcoded: the decoder finds no audio it can read in it";
}

bool ReadTags(const std::filesystem::path& input, TranscodeTags& tags, std::string& error) {
  try {
    const std::string name = input.string();
    Input in;
    if (!PlainFile(input)) {
      error = name + ": cannot be opened";
      return false;
    }
    if (!OpenInput(name, in)) {
      error = NoAudio(name);
      return false;
    }
    const AVFormatContext* format = in.format.get();
    tags.title = Meta(format, in.stream, "title");
    tags.artist = Meta(format, in.stream, "artist");
    tags.album = Meta(format, in.stream, "album");
    tags.year = Meta(format, in.stream, "date");
    if (tags.year.empty()) tags.year = Meta(format, in.stream, "year");
    tags.track = Meta(format, in.stream, "track");
    tags.genre = Meta(format, in.stream, "genre");
    return true;
  } catch (const std::exception& e) {
    error = input.string() + ": " + e.what();
    return false;
  }
}

TranscodeResult Transcode(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                          const std::vector<uint8_t>& head, const std::array<uint8_t, 128>& tail,
                          const TranscodeProgress& progress) {
  TranscodeResult r;
  r.rate = kbps;
  const std::string name = input.string();
  if (!PlainFile(input)) {
    r.error = name + ": cannot be opened";
    return r;
  }
  const auto no_audio = [&] {
    r.error = NoAudio(name);
    return r;
  };
  Input in;
  if (!OpenInput(name, in)) return no_audio();
  const auto& format = in.format;
  const auto& decoder = in.decoder;
  const int index = in.index;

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
  bool written = std::fwrite(head.data(), 1, head.size(), out.get()) == head.size();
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
  written = written && std::fwrite(tail.data(), 1, tail.size(), out.get()) == tail.size();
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

TranscodeResult TranscodeGuarded(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                                 const std::vector<uint8_t>& head, const std::array<uint8_t, 128>& tail,
                                 const TranscodeProgress& progress) {
  try {
    return Transcode(input, output, kbps, head, tail, progress);
  } catch (const std::exception& e) {
    std::error_code ec;
    std::filesystem::remove(output, ec);
    TranscodeResult r;
    r.error = input.string() + ": cannot be transcoded: " + e.what();
    return r;
  }
}

constexpr TranscodeModule kModule{kTranscodeModuleVersion, sizeof(TranscodeModule), ReadTags, TranscodeGuarded};

}  // namespace
}  // namespace songmanager

extern "C" __attribute__((visibility("default"))) const songmanager::TranscodeModule* ZolTranscoder() {
  return &songmanager::kModule;
}
