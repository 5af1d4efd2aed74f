// Transcoding speed: a tone encoded at 192 kbit/s, decoded and encoded again at 128 kbit/s;
// prints the audio length, the time taken and the speed as a multiple of real time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "songmanager/transcode/tests/encoded_tone.hpp"
#include "songmanager/transcode/transcoder.hpp"

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  const auto folder = std::filesystem::temp_directory_path() / ("transcode_bench_" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  const auto in = folder / "in.mp3", out = folder / "out.mp3";
  if (!songmanager::testing::WriteEncodedTone(in, seconds, 44100, 192, "Bench")) return 1;
  const auto began = std::chrono::steady_clock::now();
  const auto r = songmanager::TranscodeFile(in, out, 128);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::filesystem::remove_all(folder);
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  std::printf("transcode 44.1 kHz stereo 192 -> 128 kbit/s: %.1f s of audio in %.3f s, %.1f x real time\n",
              r.audio_seconds, took, r.audio_seconds / took);
  return 0;
}
