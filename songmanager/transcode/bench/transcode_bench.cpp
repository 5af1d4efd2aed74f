// Transcoding speed. By default a tone encoded at 192 kbit/s, decoded and encoded again at
// 128 kbit/s: the audio length, the time taken and the speed as a multiple of real time.
// With --library FILES: that many FLAC files of --seconds each (made with ffmpeg: music-like
// noise and tones), transcoded to 128 kbit/s MP3 on --threads threads, side by side with
// `ffmpeg -i IN -c:a libmp3lame -b:a 128k OUT` run on the same files with the same parallelism.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "songmanager/transcode/tests/encoded_tone.hpp"
#include "songmanager/transcode/transcoder.hpp"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs job(k) for k < count on `threads` threads; false when one failed.
template <typename Job>
bool Parallel(size_t count, unsigned threads, Job job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t k; (k = next++) < count;)
        if (!job(k)) ok = false;
    });
  for (auto& p : pool) p.join();
  return ok;
}

int Library(size_t files, double seconds, unsigned threads, const fs::path& folder) {
  std::vector<fs::path> inputs;
  for (size_t k = 0; k < files; ++k) inputs.push_back(folder / ("song" + std::to_string(k) + ".flac"));
  const auto made = std::chrono::steady_clock::now();
  const bool ok = Parallel(files, threads, [&](size_t k) {
    // Pink noise under two tones, each file its own: an encoder works on it as on music.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=color=pink:amplitude=0.2:seed=" + std::to_string(k + 1) +
        ":duration=" + std::to_string(seconds) + " -f lavfi -i sine=frequency=" + std::to_string(220 + 40 * k) +
        ":duration=" + std::to_string(seconds) + " -filter_complex amix=inputs=2,aformat=channel_layouts=stereo "
        "-ar 44100 -metadata title=Song" + std::to_string(k) + " '" + inputs[k].string() + "'";
    return std::system(command.c_str()) == 0;
  });
  if (!ok) {
    std::fprintf(stderr, "ffmpeg could not make the FLAC files\n");
    return 1;
  }
  std::printf("%zu FLAC files of %.0f s made in %.1f s\n", files, seconds, Seconds(made));

  const auto ours_began = std::chrono::steady_clock::now();
  const bool ours_ok = Parallel(files, threads, [&](size_t k) {
    const auto r = songmanager::TranscodeFile(inputs[k], folder / ("ours" + std::to_string(k) + ".mp3"), 128);
    if (!r.ok) std::fprintf(stderr, "%s\n", r.error.c_str());
    return r.ok;
  });
  const double ours = Seconds(ours_began);
  const auto theirs_began = std::chrono::steady_clock::now();
  const bool theirs_ok = Parallel(files, threads, [&](size_t k) {
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + inputs[k].string() +
                                "' -c:a libmp3lame -b:a 128k '" + (folder / ("ffmpeg" + std::to_string(k) + ".mp3")).string() + "'";
    return std::system(command.c_str()) == 0;
  });
  const double theirs = Seconds(theirs_began);
  if (!ours_ok || !theirs_ok) return 1;
  const double audio = seconds * static_cast<double>(files);
  std::printf("FLAC -> 128 kbit/s MP3, %zu files of %.0f s on %u threads:\n", files, seconds, threads);
  std::printf("  zolaria's transcoder  %7.2f s  %6.1f x real time\n", ours, audio / ours);
  std::printf("  ffmpeg libmp3lame     %7.2f s  %6.1f x real time\n", theirs, audio / theirs);
  std::printf("  ratio %.2f (goal: at least 1)\n", theirs / ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  size_t library = 0;
  unsigned threads = 4;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--library") == 0) library = static_cast<size_t>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  const auto folder = fs::temp_directory_path() / ("transcode_bench_" + std::to_string(std::rand()));
  fs::create_directories(folder);
  if (library > 0) {
    const int rc = Library(library, seconds, std::max(1u, threads), folder);
    fs::remove_all(folder);
    return rc;
  }
  const auto in = folder / "in.mp3", out = folder / "out.mp3";
  if (!songmanager::testing::WriteEncodedTone(in, seconds, 44100, 192, "Bench")) return 1;
  const auto began = std::chrono::steady_clock::now();
  const auto r = songmanager::TranscodeFile(in, out, 128);
  const double took = Seconds(began);
  fs::remove_all(folder);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  std::printf("transcode 44.1 kHz stereo 192 -> 128 kbit/s: %.1f s of audio in %.3f s, %.1f x real time\n",
              r.audio_seconds, took, r.audio_seconds / took);
  return 0;
}
