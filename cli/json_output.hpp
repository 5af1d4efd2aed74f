#pragma once
// The commands' --json output: one document per line, members in the order the command adds
// them. Strings handed in must be UTF-8 (see cli/text.hpp for Latin-1 and file names).
#include <nlohmann/json.hpp>
#include <ostream>

namespace cli {

using Json = nlohmann::ordered_json;

inline void WriteJsonLine(std::ostream& out, const Json& document) {
  // A byte that is not UTF-8 after all becomes U+FFFD rather than an exception.
  out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace cli
