#pragma once
// Files through the C library's streams, named by a path as the system spells it (wide on
// Windows), and the one open mode the C library lacks there: a new file, never over one that is
// there.
#include <cstdio>
#include <filesystem>

namespace platform {

// std::fopen of the path; null with errno when it cannot be opened.
std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode);

// A file for writing in binary. With `replace` false the file must not be there: null with errno
// EEXIST when something has the name already (a link too), never opening it.
std::FILE* OpenNewCFile(const std::filesystem::path& path, bool replace = false);

}  // namespace platform
