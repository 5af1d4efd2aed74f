// Analyses a generated tree of MP3 files and prints files per second and the bytes read per file.
//   song_analysis_bench [--files N] [--size BYTES] [--passes P] [--keep]
//                       [--compare ZOLARIA [--taglib TAGLIB_READER]]
// With --compare it also times whole programs over the same tree, warm and with the tree's pages
// dropped from the cache first: `zolaria analyse --json` and, when given, a TagLib program; for
// the cold runs it counts the pages each program brought into the cache per file, and it times
// each program over a single file, which is mostly its start and end.
// Each file opens with the first 4 KB of one of the test fixtures and ends with that fixture's last
// 128 bytes; the middle is a hole, so files of several megabytes cost no disk space.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <thread>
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

// Runs a program over every path with its output thrown away; seconds taken, or a negative
// number when it could not run.
double TimeProgram(const std::vector<std::string>& head, const std::vector<std::string>& paths) {
  std::vector<char*> argv;
  for (const auto& a : head) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void DropFromCache(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Bytes of the files that sit in the page cache: after DropFromCache, what a run read.
uint64_t CachedBytes(const std::vector<std::string>& paths) {
  const long page = ::sysconf(_SC_PAGESIZE);
  uint64_t total = 0;
  std::vector<unsigned char> pages;
  for (const auto& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      const size_t length = static_cast<size_t>(st.st_size);
      void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) {
        pages.assign((length + static_cast<size_t>(page) - 1) / static_cast<size_t>(page), 0);
        if (::mincore(map, length, pages.data()) == 0)
          for (const unsigned char in : pages) total += (in & 1) ? static_cast<uint64_t>(page) : 0;
        ::munmap(map, length);
      }
    }
    ::close(fd);
  }
  return total;
}

struct ProgramFigures {
  double warm_files_per_s = 0, cold_files_per_s = 0, cold_bytes_per_file = 0;
  double one_file_ms = 0;  // the program's start and end, warm, with a single file to analyse
};

ProgramFigures MeasureProgram(const std::vector<std::string>& head, const std::vector<std::string>& paths,
                              size_t passes) {
  ProgramFigures f;
  const double n = static_cast<double>(paths.size());
  TimeProgram(head, paths);  // warms the cache and the program itself
  double best = 1e30;
  for (size_t i = 0; i < passes; ++i) best = std::min(best, TimeProgram(head, paths));
  f.warm_files_per_s = best > 0 ? n / best : 0;
  double one = 1e30;
  for (size_t i = 0; i < std::max<size_t>(passes, 5); ++i) one = std::min(one, TimeProgram(head, {paths.front()}));
  f.one_file_ms = one * 1e3;
  double cold = 1e30;
  uint64_t cached = 0;
  for (size_t i = 0; i < passes; ++i) {
    DropFromCache(paths);
    cold = std::min(cold, TimeProgram(head, paths));
    cached = CachedBytes(paths);
  }
  f.cold_files_per_s = cold > 0 ? n / cold : 0;
  f.cold_bytes_per_file = static_cast<double>(cached) / n;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 5000, passes = 3;
  uint64_t size = 4u << 20;
  bool keep = false;
  std::string zolaria, taglib;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) files = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--size" && i + 1 < argc) size = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--passes" && i + 1 < argc) passes = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    else if (a == "--keep") keep = true;
    else if (a == "--compare" && i + 1 < argc) zolaria = argv[++i];
    else if (a == "--taglib" && i + 1 < argc) taglib = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: song_analysis_bench [--files N] [--size BYTES] [--passes P] [--keep]\n"
                   "                           [--compare ZOLARIA [--taglib TAGLIB_READER]]\n");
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
  ::sync();  // written pages must be clean before they can be dropped for the cold runs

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
  if (!zolaria.empty()) {
    // The figures of whole programs move with what else the machine runs: say how busy it was.
    const auto load = [] {
      double one = -1;
      return ::getloadavg(&one, 1) == 1 ? one : -1.0;
    };
    const double load_before = load();
    std::printf("\nwhole programs over the same %zu files (best of %zu; cold = the files' pages dropped first):\n",
                paths.size(), passes);
    std::printf("  %-24s %14s %14s %16s %12s\n", "program", "warm files/s", "cold files/s", "cold bytes/file",
                "1 file ms");
    const auto show = [&](const char* name, const ProgramFigures& f) {
      std::printf("  %-24s %14.0f %14.0f %16.0f %12.1f\n", name, f.warm_files_per_s, f.cold_files_per_s,
                  f.cold_bytes_per_file, f.one_file_ms);
    };
    const ProgramFigures ours = MeasureProgram({zolaria, "analyse", "--json"}, paths, passes);
    show("zolaria analyse --json", ours);
    if (!taglib.empty()) {
      const ProgramFigures theirs = MeasureProgram({taglib}, paths, passes);
      show("TagLib reader", theirs);
      if (theirs.warm_files_per_s > 0 && theirs.cold_files_per_s > 0)
        std::printf("  ratio warm %.2f, cold %.2f (goals: at least 5 and 2; at most 8192 bytes/file cold)\n",
                    ours.warm_files_per_s / theirs.warm_files_per_s, ours.cold_files_per_s / theirs.cold_files_per_s);
    }
    std::printf("  machine: %u hardware threads, load average %.2f before, %.2f after\n",
                std::thread::hardware_concurrency(), load_before, load());
  }
  if (!keep) fs::remove_all(root);
  else std::printf("tree kept in %s\n", root.c_str());
  platform::SetMessageBoxPort(nullptr);
  return 0;
}
