#pragma once
// A fresh folder for one test, removed afterwards, with small file helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "testing/temp_folder.hpp"

namespace remover::testing {

using TempFolder = zolaria::testing::TempFolder;

// Creates missing parent folders first and replaces earlier content; binary mode keeps line ends
// as given.
inline void WriteText(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ino_t InodeOf(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.string().c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace remover::testing
