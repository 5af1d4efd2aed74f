#include "platform/c_file.hpp"

namespace platform {

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// "x" (C11): open fails when the name is taken.
std::FILE* OpenNewCFile(const std::filesystem::path& path, bool replace) {
  return std::fopen(path.c_str(), replace ? "wb" : "wbx");
}

}  // namespace platform
