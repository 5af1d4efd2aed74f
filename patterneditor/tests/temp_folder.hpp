/*
 * Gives the tests whole files and file images as plain byte vectors, so that what was written to
 * disk can be compared directly with what was expected.
 */
#pragma once
// A fresh folder for one test, removed afterwards; and whole-file helpers.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patterneditor/core/pattern_format.hpp"
#include "testing/temp_folder.hpp"

namespace pattern::testing {

using TempFolder = zolaria::testing::TempFolder;

// A file that cannot be opened reads as an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the bytes can be read back as soon as this returns.
inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ImageBytes(const PatternFileImage& image) { return {image.begin(), image.end()}; }

}  // namespace pattern::testing
