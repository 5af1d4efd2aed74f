#pragma once
// The commands' --json output: one document per line, members in the order the command adds
// them. Strings handed in must be UTF-8 (see cli/text.hpp for Latin-1 and file names).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace cli {

using Json = nlohmann::ordered_json;

inline void WriteJsonLine(std::ostream& out, const Json& document) {
  // A byte that is not UTF-8 after all becomes U+FFFD rather than an exception.
  out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The same line written straight into a string, members in the order they are written, for
// output where a document built and dumped per line costs more than the work behind it (one line
// per file analysed). Strings of plain printable ASCII are copied between quotes, which is what
// nlohmann-json writes for them; every other string is escaped by nlohmann-json as WriteJsonLine
// escapes it, so the line is the one WriteJsonLine writes for the same document.
class JsonLineWriter {
 public:
  explicit JsonLineWriter(std::string& out) : out_(out) {}

  void Open() { Start('{'); }
  void Object(std::string_view name) { Key(name), Start('{'); }
  void Array(std::string_view name) { Key(name), Start('['); }
  void Element() { Next(), Start('{'); }  // an object in an array
  void Close(char end = '}') {
    out_ += end;
    first_ = false;
  }

  void String(std::string_view name, std::string_view text) { Key(name), Text(text); }
  void Number(std::string_view name, uint64_t value) {
    Key(name);
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  void Bool(std::string_view name, bool value) { Key(name), out_ += value ? "true" : "false"; }
  void Null(std::string_view name) { Key(name), out_ += "null"; }

 private:
  void Start(char open) {
    out_ += open;
    first_ = true;
  }
  void Next() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void Key(std::string_view name) {
    Next();
    Text(name);
    out_ += ':';
  }
  void Text(std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {
      // A byte that is not UTF-8 after all becomes U+FFFD rather than an exception.
      out_ += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }

  std::string& out_;
  bool first_ = true;  // nothing yet in the object or array last opened
};

}  // namespace cli
