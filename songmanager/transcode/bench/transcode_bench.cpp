// Transcoding speed. By default a tone encoded at 192 kbit/s, decoded and encoded again at
// 128 kbit/s: the audio length, the time taken and the speed as a multiple of real time.
// With --library FILES: that many FLAC files of --seconds each (made with ffmpeg: music-like
// noise and tones), transcoded to 128 kbit/s MP3 on --threads threads, side by side with
// `ffmpeg -i IN -c:a libmp3lame -b:a 128k OUT` run on the same files with the same parallelism,
// in --rounds rounds (3) of alternating order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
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

int Library(size_t files, double seconds, unsigned threads, int rounds, const fs::path& folder) {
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

  const auto run_ours = [&] {
    const auto began = std::chrono::steady_clock::now();
    const bool ok_all = Parallel(files, threads, [&](size_t k) {
      const auto r = songmanager::TranscodeFile(inputs[k], folder / ("ours" + std::to_string(k) + ".mp3"), 128);
      if (!r.ok) std::fprintf(stderr, "%s\n", r.error.c_str());
      return r.ok;
    });
    return ok_all ? Seconds(began) : -1.0;
  };
  const auto run_theirs = [&] {
    const auto began = std::chrono::steady_clock::now();
    const bool ok_all = Parallel(files, threads, [&](size_t k) {
      const std::string command = "ffmpeg -nostdin -v error -y -i '" + inputs[k].string() +
                                  "' -c:a libmp3lame -b:a 128k '" +
                                  (folder / ("ffmpeg" + std::to_string(k) + ".mp3")).string() + "'";
      return std::system(command.c_str()) == 0;
    });
    return ok_all ? Seconds(began) : -1.0;
  };
  // Rounds in the order ours, theirs, theirs, ours, ...: a machine whose load drifts favours neither.
  const double audio = seconds * static_cast<double>(files);
  std::printf("FLAC -> 128 kbit/s MP3, %zu files of %.0f s on %u threads (%.0f s of audio a round):\n", files, seconds,
              threads, audio);
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    const double first = ours_first ? run_ours() : run_theirs();
    const double second = ours_first ? run_theirs() : run_ours();
    if (first < 0 || second < 0) return 1;
    ours.push_back(ours_first ? first : second);
    theirs.push_back(ours_first ? second : first);
    std::printf("  round %d: zolaria's transcoder %6.2f s (%5.0f x real time), ffmpeg libmp3lame %6.2f s (%5.0f x), "
                "ratio %.2f\n",
                round + 1, ours.back(), audio / ours.back(), theirs.back(), audio / theirs.back(),
                theirs.back() / ours.back());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  const double ours_median = ours[ours.size() / 2], theirs_median = theirs[theirs.size() / 2];
  std::printf("  medians: ours %.2f s, ffmpeg %.2f s, ratio %.2f (goal: at least 1)\n", ours_median, theirs_median,
              theirs_median / ours_median);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  size_t library = 0;
  unsigned threads = 4;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--library") == 0) library = static_cast<size_t>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // A folder of this run's own: benchmarks of other builds may run beside it.
  const auto folder = fs::temp_directory_path() / ("transcode_bench_" + std::to_string(std::random_device{}()) + "_" +
                                                   std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  if (library > 0) {
    const int rc = Library(library, seconds, std::max(1u, threads), rounds, folder);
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
