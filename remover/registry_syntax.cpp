#include "remover/registry_syntax.hpp"

#include <cstdio>

#include "platform/latin1_text.hpp"

namespace remover {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// A carriage return is dropped at the end only, so with CRLF line ends ParseValue still finds a
// continuation backslash as the last character.
std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects UTF-16 code units, pairing surrogates, into UTF-8.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::string& out) : out_(out) {}
  ~Utf16Sink() { Flush(); }
  Utf16Sink(const Utf16Sink&) = delete;
  Utf16Sink& operator=(const Utf16Sink&) = delete;

  void Unit(uint32_t unit) {
    if (high_ != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
      platform::AppendUtf8(out_, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    Flush();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else {
      platform::AppendUtf8(out_, unit);
    }
  }
  void Byte(char c) {
    Flush();
    out_ += c;
  }
  void Flush() {
    if (high_ != 0) platform::AppendUtf8(out_, high_);
    high_ = 0;
  }

 private:
  std::string& out_;
  // 0 means nothing is held; it can't be mistaken for a high surrogate, which starts at 0xD800.
  uint32_t high_ = 0;
};

// One UTF-8 sequence of a name: its code point, or `valid` false for a byte that starts no
// valid sequence.
struct Sequence {
  uint32_t cp = 0;
  size_t length = 1;
  bool valid = false;
};

// A rejected byte becomes an entry of length 1 and the scan resumes at the next byte, so the
// lengths add up to the size of the text and EscapeKeyName can walk the name by them. Overlong
// forms, surrogates and values above 0x10FFFF still count as valid here; EscapeKeyName sorts them
// out.
std::vector<Sequence> Sequences(std::string_view text) {
  std::vector<Sequence> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The leading bits 110, 1110 and 11110 give 2, 3 and 4 bytes; 0 marks a continuation byte or
    // one from 0xF8 up, neither of which can start a sequence.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool ok = len != 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c >> 6) != 2) ok = false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (!ok) {
      out.push_back({b, 1, false});
      ++i;
    } else {
      out.push_back({cp, len, true});
      i += len;
    }
  }
  return out;
}

// "(n):" after "hex" or "str": the type in hexadecimal.
std::optional<uint32_t> ReadTypeSuffix(std::string_view& data) {
  if (data.empty() || data.front() != '(') return std::nullopt;
  const auto close = data.find("):");
  // `close` is one more than the digit count, so this demands 1 to 8 digits, which fit in 32 bits.
  // For "(2):" it is 2.
  if (close == std::string_view::npos || close == 1 || close > 9) return std::nullopt;
  uint32_t type = 0;
  for (size_t i = 1; i < close; ++i) {
    const int d = HexDigit(data[i]);
    if (d < 0) return std::nullopt;
    type = type * 16 + static_cast<uint32_t>(d);
  }
  data.remove_prefix(close + 2);
  return type;
}

// An empty list succeeds with no bytes, while an empty item between commas, as in "1,,2", fails.
bool ParseHexList(std::string_view text, std::vector<uint8_t>& bytes) {
  text = Trim(text);
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view token = Trim(text.substr(0, comma));
    if (token.empty() || token.size() > 2) return false;
    unsigned value = 0;
    for (char c : token) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    bytes.push_back(static_cast<uint8_t>(value));
    if (comma == std::string_view::npos) break;
    text = Trim(text.substr(comma + 1));  // a trailing comma ends the list
  }
  return true;
}

bool ParseQuoted(std::string_view data, RegistryValue& value) {
  if (data.empty() || data.front() != '"') return false;
  size_t pos = 1;
  auto text = ReadEscaped(data, pos, '"');
  if (!text || !Trim(data.substr(pos)).empty()) return false;
  value.written_as_text = true;
  value.text = std::move(*text);
  return true;
}

}  // namespace

std::string RegistryValue::AsText() const {
  if (written_as_text) return text.substr(0, text.find('\0'));
  // These types hold UTF-16LE when written as hex. Conversion stops at the first NUL, so a
  // multi-string yields only its first string.
  if (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz) return Utf16LeToUtf8(bytes);
  std::string out;
  for (uint8_t b : bytes) {
    if (b == 0) break;
    out += static_cast<char>(b);
  }
  return out;
}

// `pos` moves only on success; a caller that gets nullopt finds it unchanged.
std::optional<std::string> ReadEscaped(std::string_view line, size_t& pos, char close) {
  std::string out;
  {
    // The inner block destroys the sink before `out` is returned, so a high surrogate still held
    // at the end is flushed into the result.
    Utf16Sink sink(out);
    size_t i = pos;
    for (;;) {
      if (i >= line.size()) return std::nullopt;
      const char c = line[i++];
      if (c == close) break;
      if (c != '\\') {
        sink.Byte(c);
        continue;
      }
      if (i >= line.size()) return std::nullopt;
      const char e = line[i++];
      switch (e) {
        case 'a': sink.Unit(7); break;
        case 'b': sink.Unit(8); break;
        case 'e': sink.Unit(27); break;
        case 'f': sink.Unit(12); break;
        case 'n': sink.Unit(10); break;
        case 'r': sink.Unit(13); break;
        case 't': sink.Unit(9); break;
        case 'v': sink.Unit(11); break;
        case 'x': {
          uint32_t unit = 0;
          int digits = 0;
          // Up to four digits are taken greedily: "\x41b" is the single unit 0x41B, while
          // "\x0041b" is "A" followed by "b".
          while (digits < 4 && i < line.size() && HexDigit(line[i]) >= 0) {
            unit = unit * 16 + static_cast<uint32_t>(HexDigit(line[i++]));
            ++digits;
          }
          if (digits == 0) {
            sink.Byte('x');
          } else {
            sink.Unit(unit);
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint32_t unit = static_cast<uint32_t>(e - '0');
            // At most three octal digits in all: "\101" gives 1 * 64 + 0 * 8 + 1 = 65, "A".
            for (int k = 0; k < 2 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++k)
              unit = unit * 8 + static_cast<uint32_t>(line[i++] - '0');
            sink.Unit(unit);
          } else {
            // Escaped backslashes, quotes and brackets end up here, which is how the closing
            // character can appear inside the text.
            sink.Byte(e);
          }
      }
    }
    pos = i;
  }
  return out;
}

std::string EscapeKeyName(std::string_view name) {
  std::string out;
  auto unit = [&out](uint32_t u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x%04x", u);
    out += buf;
  };
  size_t at = 0;
  bool after_high_surrogate = false;  // a low surrogate escaped next would be paired with it
  for (const Sequence& seq : Sequences(name)) {
    const std::string_view bytes = name.substr(at, seq.length);
    at += seq.length;
    const uint32_t cp = seq.cp;
    if (seq.length == 1 && cp < 0x80) {
      if (cp == '\\' || cp == '[' || cp == ']') out += '\\';
      if (cp >= 32 && cp < 127) {
        out += static_cast<char>(cp);
      } else {
        unit(cp);
      }
      after_high_surrogate = false;
      continue;
    }
    // Reading turns an escape back into the shortest UTF-8 form, so only bytes in that form
    // are escaped; any other bytes go in as they are, as reading takes them.
    std::string shortest;
    if (seq.valid && cp <= 0x10FFFF) platform::AppendUtf8(shortest, cp);
    const bool low_surrogate = cp >= 0xDC00 && cp <= 0xDFFF;
    if (shortest != bytes || (low_surrogate && after_high_surrogate)) {
      out += bytes;
      after_high_surrogate = false;
    } else if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      after_high_surrogate = false;
    } else {
      unit(cp);
      after_high_surrogate = cp >= 0xD800 && cp <= 0xDBFF;
    }
  }
  return out;
}

std::optional<std::vector<std::string>> ParseKeyHeader(std::string_view line) {
  line = TrimLeft(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t pos = 1;
  auto path = ReadEscaped(line, pos, ']');
  if (!path) return std::nullopt;
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    // The split comes after unescaping, so the doubled backslash of "[A\\B]" is a single separator
    // by now and gives "A" and "B".
    const auto sep = path->find('\\', start);
    names.push_back(path->substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    // Refuses "[]" as well as a leading, trailing or repeated separator.
    if (names.back().empty()) return std::nullopt;
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return names;
}

// On failure `index` may already have moved over continuation lines, so it is only meaningful
// after success.
std::optional<RegistryValue> ParseValue(const std::vector<std::string_view>& lines, size_t& index) {
  if (index >= lines.size()) return std::nullopt;
  std::string_view line = TrimLeft(lines[index]);
  RegistryValue value;
  size_t pos = 0;
  if (!line.empty() && line.front() == '@') {
    pos = 1;
  } else if (!line.empty() && line.front() == '"') {
    pos = 1;
    auto name = ReadEscaped(line, pos, '"');
    if (!name) return std::nullopt;
    value.name = std::move(*name);
  } else {
    return std::nullopt;
  }
  std::string_view data = TrimLeft(line.substr(pos));
  if (data.empty() || data.front() != '=') return std::nullopt;
  data = TrimLeft(data.substr(1));

  if (!data.empty() && data.front() == '"') {
    if (!ParseQuoted(data, value)) return std::nullopt;
    value.type = kRegSz;
  } else if (data.starts_with("str:")) {
    if (!ParseQuoted(data.substr(4), value)) return std::nullopt;
    value.type = kRegSz;
  } else if (data.starts_with("str(")) {
    // Leaves the "(" in place, since ReadTypeSuffix expects to start on it.
    data.remove_prefix(3);
    auto type = ReadTypeSuffix(data);
    if (!type || !ParseQuoted(data, value)) return std::nullopt;
    value.type = *type;
  } else if (data.starts_with("dword:")) {
    const std::string_view digits = Trim(data.substr(6));
    // Eight digits at most keep the number within 32 bits.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t number = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      number = number * 16 + static_cast<uint32_t>(d);
    }
    value.type = kRegDword;
    // Lowest byte first: dword:00000102 is stored as 02 01 00 00.
    for (int k = 0; k < 4; ++k) value.bytes.push_back(static_cast<uint8_t>(number >> (8 * k)));
  } else if (data.starts_with("hex")) {
    data.remove_prefix(3);
    if (data.starts_with(":")) {
      data.remove_prefix(1);
      value.type = kRegBinary;
    } else {
      auto type = ReadTypeSuffix(data);
      if (!type) return std::nullopt;
      value.type = *type;
    }
    std::string list;
    for (;;) {
      std::string_view part = Trim(data);
      // The pieces are joined before parsing, so "01,02,\" followed by "  03" becomes "01,02,03".
      // `index` stays on the last line used until the shared increment at the end.
      if (!part.ends_with('\\')) {
        list += part;
        break;
      }
      part.remove_suffix(1);
      list += part;
      if (++index >= lines.size()) return std::nullopt;
      data = lines[index];
    }
    if (!ParseHexList(list, value.bytes)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  ++index;
  return value;
}

std::string Utf16LeToUtf8(const std::vector<uint8_t>& bytes) {
  std::string out;
  {
    Utf16Sink sink(out);
    // An odd byte at the end is ignored, as it makes no full unit.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const uint32_t unit = bytes[i] | (static_cast<uint32_t>(bytes[i + 1]) << 8);
      if (unit == 0) break;
      sink.Unit(unit);
    }
  }
  return out;
}

// Changes A to Z only and leaves other bytes alone, so the length stays the same.
std::string FoldCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Folds as FoldCase does but without building strings; the two must stay in step, or names equal
// here would differ once folded.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace remover
