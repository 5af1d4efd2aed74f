/*
 * Builds JSON text by appending to one string, without a document tree. Values and keys first pass
 * through BeforeValue, which decides on the comma from a stack of flags, one per open container,
 * and from whether a key was just written. The caller keeps the order right: a key before its
 * value inside an object, and a matching End for each Begin.
 */
#include "cli/json_writer.hpp"

#include <cstdio>

namespace cli {

// In an array the first value finds its flag true and clears it, the second finds it false and
// gets a comma. A value right after a key gets none, since the key took it already.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) text_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  text_ += '{';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  text_ += '}';
  // Needs an open container: pop_back on an empty vector is undefined.
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  text_ += '[';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  text_ += ']';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(key);
  text_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view latin1) {
  BeforeValue();
  AppendQuoted(latin1);
  return *this;
}

namespace {
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left out because they could only lead overlong forms. C3 A9 gives 3, then 3
      // << 6 | 0x29 = 0xE9.
      extra = 1;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}
}  // namespace

JsonWriter& JsonWriter::FileName(std::string_view bytes) {
  BeforeValue();
  // One bad sequence turns the whole name to Latin-1, so the two readings don't mix within a name.
  AppendQuoted(bytes, IsUtf8(bytes));
  return *this;
}

void JsonWriter::AppendQuoted(std::string_view latin1, bool utf8) {
  text_ += '"';
  // Unsigned, or bytes from 0x80 up could be negative and pass for control characters.
  for (unsigned char c : latin1) {
    switch (c) {
      case '"': text_ += "\\\""; break;
      case '\\': text_ += "\\\\"; break;
      case '\n': text_ += "\\n"; break;
      case '\r': text_ += "\\r"; break;
      case '\t': text_ += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          text_ += esc;
        } else if (c < 0x80 || utf8) {
          text_ += static_cast<char>(c);
        } else {  // Latin-1 to UTF-8
          // E9 becomes C3 A9: the top two bits go into the first byte, the low six into the
          // second.
          text_ += static_cast<char>(0xC0 | (c >> 6));
          text_ += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
  }
  text_ += '"';
}

JsonWriter& JsonWriter::Number(int64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::Unsigned(uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
  return *this;
}
JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
  return *this;
}

}  // namespace cli
