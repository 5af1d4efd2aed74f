#pragma once
// Our text is UTF-8, file names too. A path made from a std::string takes the runtime's narrow
// code page on Windows (each byte one character there), so a name with an "é" made from our text
// would name another file: every path made from our text goes through here.
#include <filesystem>
#include <string_view>

namespace platform {

// The path the UTF-8 text names; text that is no whole UTF-8 (bytes of a code page, as a
// command line's arguments come on Windows) is taken as the runtime takes narrow text.
std::filesystem::path PathFromUtf8(std::string_view text);

}  // namespace platform
