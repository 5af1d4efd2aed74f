// Analyses a generated tree of MP3 files and prints files per second and the bytes read per file.
//   song_analysis_bench [--files N] [--size BYTES] [--passes P] [--keep]
// Each file opens with the first 4 KB of one of the test fixtures and ends with that fixture's last
// 128 bytes; the middle is a hole, so files of several megabytes cost no disk space.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/message_box.hpp"
#include "songmanager/analysis/song_analyser.hpp"

namespace fs = std::filesystem;
using namespace songmanager;

namespace {

class CountingMessageBox final : public platform::MessageBoxPort {
 public:
  platform::MessageAnswer Show(const platform::MessageBoxRequest& request) override {
    ++shown;
    return platform::SafeAnswer(request.buttons);
  }
  size_t shown = 0;
};

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteSparse(const fs::path& path, const std::vector<uint8_t>& model, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const size_t head = std::min<size_t>(model.size() >= 128 ? model.size() - 128 : model.size(), 4096);
  bool ok = ::pwrite(fd, model.data(), head, 0) == static_cast<ssize_t>(head);
  if (model.size() >= 128) {
    const uint64_t total = std::max<uint64_t>(size, head + 128);
    ok = ok && ::pwrite(fd, model.data() + model.size() - 128, 128, static_cast<off_t>(total - 128)) == 128;
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 5000, passes = 3;
  uint64_t size = 4u << 20;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) files = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--size" && i + 1 < argc) size = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--passes" && i + 1 < argc) passes = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: song_analysis_bench [--files N] [--size BYTES] [--passes P] [--keep]\n");
      return 2;
    }
  }

  std::vector<std::vector<uint8_t>> models;
  for (const auto& entry : fs::directory_iterator(ZOLARIA_FIXTURE_DIR))
    if (entry.path().extension() == ".mp3") models.push_back(Slurp(entry.path()));
  if (models.empty()) {
    std::fprintf(stderr, "no fixtures in %s\n", ZOLARIA_FIXTURE_DIR);
    return 1;
  }

  const fs::path root = fs::temp_directory_path() / ("zolaria-bench-" + std::to_string(::getpid()));
  std::vector<std::string> paths;
  for (size_t i = 0; i < files; ++i) {
    const fs::path folder = root / ("artist" + std::to_string(i / 250)) / ("album" + std::to_string(i / 25));
    fs::create_directories(folder);
    const fs::path p = folder / ("track" + std::to_string(i) + ".mp3");
    if (!WriteSparse(p, models[i % models.size()], size)) {
      std::fprintf(stderr, "cannot write %s\n", p.c_str());
      return 1;
    }
  }
  // The folder tree finds the files; only the analysis is timed.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());

  auto boxes = std::make_shared<CountingMessageBox>();
  platform::SetMessageBoxPort(boxes);
  DiskSongFileSource disk;
  SongAnalyser analyser(&disk);
  std::map<int, size_t> statuses;
  double best = 1e30, total = 0;
  for (size_t pass = 0; pass < passes; ++pass) {
    disk.ResetCounters();
    statuses.clear();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : paths) {
      analyser.AnalyseSongFile(p);
      ++statuses[analyser.status()];
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
  }
  const double n = static_cast<double>(paths.size());
  const auto& c = disk.counters();
  std::printf("files analysed per pass: %zu (%.1f MB each, sparse)\n", paths.size(), static_cast<double>(size) / 1e6);
  std::printf("passes: %zu, best %.3f s, mean %.3f s\n", passes, best, total / static_cast<double>(passes));
  std::printf("files per second: %.0f (best pass), %.0f (mean)\n", n / best, n * static_cast<double>(passes) / total);
  std::printf("bytes read per file: %.1f\n", static_cast<double>(c.bytes) / n);
  std::printf("reads per file: %.2f, opens per file: %.2f\n", static_cast<double>(c.reads) / n,
              static_cast<double>(c.opens) / n);
  std::printf("status 0/1/2: %zu/%zu/%zu, message boxes: %zu\n", statuses[0], statuses[1], statuses[2], boxes->shown);
  if (!keep) fs::remove_all(root);
  else std::printf("tree kept in %s\n", root.c_str());
  platform::SetMessageBoxPort(nullptr);
  return 0;
}
