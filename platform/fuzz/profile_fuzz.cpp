// Fuzz target for INI profile files: any bytes as the file. Every name the text holds reads the
// same after a write to one of them (or to a new one), except the written key, which reads back
// as written; a refused write leaves the file as it was.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/last_error.hpp"
#include "platform/profile.hpp"

namespace {

constexpr size_t kMaxPairs = 24;
constexpr std::string_view kBlanks = " \t\v\f\r";

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "profile invariant broken: %s\n", what);
  std::abort();
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Section and key names as the text spells them, read roughly: enough to name what is there.
std::vector<std::pair<std::string, std::string>> Names(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string section;
  while (!text.empty() && pairs.size() < kMaxPairs) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.rfind(']');
      section = std::string(Trim(line.substr(1, close == 0 ? std::string_view::npos : close - 1)));
      continue;
    }
    pairs.emplace_back(section, std::string(Trim(line.substr(0, line.find('=')))));
  }
  return pairs;
}

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolaria-profile-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Check(false, "temporary folder");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path file = Folder() / "fuzz.ini";
  auto pairs = Names(input);
  pairs.emplace_back("Fuzz Section", "FuzzKey");
  // The write goes to a name chosen by the input's length, so that every name gets its turn.
  const auto [section, key] = pairs[size % pairs.size()];
  const std::string value = "v" + std::to_string(size);

  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << input;
  }
  std::vector<std::string> before;
  for (const auto& [s, k] : pairs) before.push_back(platform::GetPrivateProfileStringA(s, k, "\x01missing", file));

  if (!platform::WritePrivateProfileStringA(section, key, value, file)) {
    Check(Slurp(file) == input, "a refused write changed the file");
    return 0;
  }
  const std::string after_text = Slurp(file);
  Check(after_text.size() <= input.size() + section.size() + key.size() + value.size() + 16, "the file grew by more than one key");
  Check(platform::GetPrivateProfileStringA(section, key, "", file) == value, "written value reads back");
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [s, k] = pairs[i];
    if (SameName(Trim(s), Trim(section)) && SameName(Trim(k), Trim(key))) continue;
    Check(platform::GetPrivateProfileStringA(s, k, "\x01missing", file) == before[i], "another key changed");
  }
  return 0;
}
