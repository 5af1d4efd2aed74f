#pragma once
// Shared by the emulator tests: a temporary folder and card images with known contents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/temp_folder.hpp"

namespace dock::emulator::testing {

using TempDir = zolaria::testing::TempFolder;

// A byte that differs from its neighbours and from what tests write.
inline uint8_t PatternByte(size_t at) { return static_cast<uint8_t>((at * 7 + at / 251) ^ 0x5A); }

inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = PatternByte(i);
  return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte of `image` equals `expected`; reports the first that differs.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& image, const std::vector<uint8_t>& expected) {
  if (image.size() != expected.size())
    return ::testing::AssertionFailure() << "size " << image.size() << " instead of " << expected.size();
  for (size_t i = 0; i < image.size(); ++i)
    if (image[i] != expected[i])
      return ::testing::AssertionFailure() << "byte 0x" << std::hex << i << " is 0x" << int{image[i]}
                                           << " instead of 0x" << int{expected[i]};
  return ::testing::AssertionSuccess();
}

}  // namespace dock::emulator::testing
