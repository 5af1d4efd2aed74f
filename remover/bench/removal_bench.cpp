// Times the registry part of a removal (load, device keys, class instances, save) on generated
// registries and checks that what is left comes back byte for byte.
//   removal_bench [--max-instances N] [--max-mb M] [--peak-mb M] [--smoke]
// Instances: N instance keys under the dock's one device key, N = 1,000, 2,000, ... up to
// --max-instances. Sizes: registries of 1, 2, 4, ... --max-mb MB whose device and class keys grow
// with them. --peak-mb runs one removal of that size in a fresh process and prints its peak
// resident memory (getrusage).
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "remover/driver_remover.hpp"
#include "testing/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace remover;

namespace {

constexpr const char* kDockId = "VID_ABCD&PID_1234";
const std::string kHead = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n";

// A registry and what it must read after the removal.
struct Generated {
  std::string installed;
  std::string removed;
  size_t dock_keys = 0;  // keys the removal must report
};

void Both(Generated& g, const std::string& text) {
  g.installed += text;
  g.removed += text;
}

std::string Number(const char* format, size_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

std::string DeviceInstance(const std::string& id, size_t n) {
  return "\n[Enum\\\\USB\\\\" + id + "\\\\" + Number("5&%06zx&0&1", n) + "] 1700000000\n#time=1da1a2b3c4d5e6f\n" +
         "\"Class\"=\"USB\"\n\"Driver\"=\"{36fc9e60-c465-11cf-8056-444553540000}\\\\" + Number("%04zu", n % 10000) +
         "\"\n\"Capabilities\"=dword:00000084\n";
}

std::string ClassInstance(size_t n, const char* driver) {
  return "\n[System\\\\CurrentControlSet\\\\Services\\\\Class\\\\usb\\\\" + Number("%06zu", n) +
         "] 1700000000\n\"DriverDesc\"=\"Device " + Number("%zu", n) + "\"\n\"NTMPDriver\"=\"" + driver + "\"\n";
}

std::string Unrelated(size_t n) {
  return "\n[Software\\\\Vendor" + Number("%03zu", n % 997) + "\\\\Application" + Number("%06zu", n) +
         "\\\\Settings] 1700000000\n\"Path\"=str(2):\"%SystemRoot%\\\\system32\\\\app" + Number("%zu", n) +
         ".dll\"\n\"Window\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
         "  17,18,19,1a\n\"Count\"=dword:0000002a\n\"Title\"=\"caf\\x00e9 " + Number("%zu", n) + "\"\n";
}

// `instances` keys under the dock's device key, beside one other device so the parent stays.
Generated Instances(size_t instances) {
  Generated g;
  Both(g, kHead + DeviceInstance("VID_0000&PID_0001", 0));
  for (size_t i = 0; i < instances; ++i) g.installed += DeviceInstance(kDockId, i);
  g.dock_keys = instances + 1;
  Both(g, ClassInstance(0, "usbhub.sys"));
  return g;
}

// About `bytes` of registry; every 20th block adds a dock instance and one of the dock's class
// instances, so both grow with the file.
Generated Sized(size_t bytes) {
  Generated g;
  Both(g, kHead);
  size_t dock = 0;
  for (size_t n = 0; g.installed.size() < bytes; ++n) {
    Both(g, Unrelated(n));
    Both(g, DeviceInstance(Number("VID_%04zX&PID_0001", n % 4000), n));
    if (n % 20 == 0) {
      g.installed += DeviceInstance(kDockId, n);
      g.installed += ClassInstance(n, n % 40 == 0 ? "ZOLDOCK.SYS" : "zoldock.sys");
      g.dock_keys += 2;
      ++dock;
    } else {
      Both(g, ClassInstance(n, "usbhub.sys"));
    }
  }
  if (dock > 0) ++g.dock_keys;  // the device key itself
  return g;
}

bool WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

StringTable Table() {
  StringTable table = StringTable::BuiltIn();
  table.Set(kFirstDeviceIdString, kDockId);
  return table;
}

// What zolremove does to the registry: load, both registry steps, save.
bool RemoveFromFile(const fs::path& file, RemovalReport& report, std::string& error) {
  auto registry = RegistryFile::Load(file, &error);
  if (!registry) return false;
  const StringTable table = Table();
  RemoveDeviceKeys(*registry, table, report);
  RemoveClassInstances(*registry, table, report);
  return registry->Save(file, &error);
}

// Seconds for one removal; false when it went wrong.
bool TimeOne(const Generated& g, const fs::path& folder, double& seconds) {
  const fs::path file = folder / "system.reg";
  if (!WriteFile(file, g.installed)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return false;
  }
  RemovalReport report;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = RemoveFromFile(file, report, error);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "removal failed: %s\n", error.c_str());
    return false;
  }
  if (report.deleted_keys.size() != g.dock_keys) {
    std::fprintf(stderr, "removed %zu keys, expected %zu\n", report.deleted_keys.size(), g.dock_keys);
    return false;
  }
  if (ReadFile(file) != g.removed) {
    std::fprintf(stderr, "what is left is not the rest byte for byte\n");
    return false;
  }
  return true;
}

long PeakKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The child's side of --peak-mb: one removal on a file written beforehand.
int MeasureFile(const char* file) {
  RemovalReport report;
  std::string error;
  if (!RemoveFromFile(file, report, error)) {
    std::fprintf(stderr, "removal failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("%ld\n", PeakKib());
  return 0;
}

int Peak(const char* self, size_t mb, const fs::path& folder) {
  const fs::path file = folder / "system.reg";
  const fs::path out = folder / "peak.txt";
  auto run = [&](const std::string& text) -> long {
    if (!WriteFile(file, text)) return -1;
    const std::string command = std::string("'") + self + "' --measure '" + file.string() + "' >'" + out.string() + "'";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atol(ReadFile(out).c_str());
  };
  const long idle = run(kHead);
  const Generated g = Sized(mb << 20);
  const long peak = run(g.installed);
  if (idle < 0 || peak < 0) return 1;
  std::printf("peak resident memory, %zu MB registry (%zu bytes): %.1f MiB (%.1f MiB for an empty registry)\n",
              mb, g.installed.size(), static_cast<double>(peak) / 1024.0, static_cast<double>(idle) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t max_instances = 64000, max_mb = 64, peak_mb = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> size_t { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0; };
    if (arg == "--measure" && i + 1 < argc) return MeasureFile(argv[i + 1]);
    if (arg == "--max-instances") {
      max_instances = next();
    } else if (arg == "--max-mb") {
      max_mb = next();
    } else if (arg == "--peak-mb") {
      peak_mb = next();
    } else if (arg == "--smoke") {
      max_instances = 1000;
      max_mb = 1;
    } else {
      std::fprintf(stderr, "usage: removal_bench [--max-instances N] [--max-mb M] [--peak-mb M] [--smoke]\n");
      return 2;
    }
  }
  zolaria::testing::TempFolder folder;
  if (peak_mb > 0) return Peak(argv[0], peak_mb, folder.path());

  std::printf("%-28s %12s %10s\n", "registry", "bytes", "seconds");
  for (size_t n = 1000; n <= max_instances; n *= 2) {
    const Generated g = Instances(n);
    double seconds = 0;
    if (!TimeOne(g, folder.path(), seconds)) return 1;
    std::printf("%-28s %12zu %10.3f\n", (std::to_string(n) + " instances under one key").c_str(),
                g.installed.size(), seconds);
    std::fflush(stdout);
  }
  for (size_t mb = 1; mb <= max_mb; mb *= 2) {
    const Generated g = Sized(mb << 20);
    double seconds = 0;
    if (!TimeOne(g, folder.path(), seconds)) return 1;
    std::printf("%-28s %12zu %10.3f\n", (std::to_string(mb) + " MB, " + std::to_string(g.dock_keys) + " dock keys").c_str(),
                g.installed.size(), seconds);
    std::fflush(stdout);
  }
  return 0;
}
