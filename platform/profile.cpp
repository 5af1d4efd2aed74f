#include "platform/profile.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/bounded_file.hpp"
#include "platform/folders.hpp"
#include "platform/last_error.hpp"
#include "platform/latin1_text.hpp"
#include "platform/replace_file.hpp"

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::mutex& ProfileLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

struct Line {
  enum class Kind { Blank, Comment, Section, Key };
  Kind kind = Kind::Blank;
  size_t begin = 0;  // the line's text, without its line break
  size_t end = 0;
  size_t next = 0;   // where the next line starts
  std::string_view name;
  size_t value_begin = 0;  // keys: the value's place in the text, without the blanks around it
  size_t value_end = 0;
  bool has_equals = false;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t at = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (at < text.size()) {
    Line line;
    line.begin = at;
    const size_t newline = text.find('\n', at);
    line.next = newline == std::string_view::npos ? text.size() : newline + 1;
    line.end = newline == std::string_view::npos ? text.size() : newline;
    if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
    const std::string_view raw = text.substr(line.begin, line.end - line.begin);
    const std::string_view trimmed = Trim(raw);
    if (trimmed.empty()) {
      line.kind = Line::Kind::Blank;
    } else if (trimmed.front() == ';') {
      line.kind = Line::Kind::Comment;
    } else if (trimmed.front() == '[') {
      line.kind = Line::Kind::Section;
      const size_t close = trimmed.rfind(']');
      line.name = Trim(trimmed.substr(1, close == std::string_view::npos || close == 0 ? std::string_view::npos : close - 1));
    } else {
      line.kind = Line::Kind::Key;
      const size_t equals = raw.find('=');
      line.has_equals = equals != std::string_view::npos;
      line.name = Trim(raw.substr(0, equals));
      if (line.has_equals) {
        const std::string_view after = raw.substr(equals + 1);
        const std::string_view value = Trim(after);
        line.value_begin = line.begin + equals + 1 + (value.empty() ? after.size() : value.data() - after.data());
        line.value_end = line.value_begin + value.size();
      } else {
        line.value_begin = line.value_end = line.end;
      }
    }
    lines.push_back(line);
    at = line.next;
  }
  return lines;
}

struct Place {
  std::optional<size_t> section;  // index of the section's header line
  std::optional<size_t> key;      // index of the key's line
  size_t last_key_or_header = 0;  // where a new key of the section goes after
};

Place Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Place place;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::Kind::Section || !SameName(lines[i].name, section)) continue;
    place.section = i;
    place.last_key_or_header = i;
    for (size_t k = i + 1; k < lines.size() && lines[k].kind != Line::Kind::Section; ++k) {
      if (lines[k].kind != Line::Kind::Key) continue;
      place.last_key_or_header = k;
      if (!place.key && SameName(lines[k].name, key)) place.key = k;
    }
    break;
  }
  return place;
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// How the file's text is stored: bytes as they stand (ANSI or UTF-8), or UTF-16 with its byte
// order mark, as an editor's "Unicode" saves it and the system's profile calls read and keep it.
enum class Encoding { kBytes, kUtf16Le, kUtf16Be };

struct FileText {
  bool exists = false;
  Encoding encoding = Encoding::kBytes;
  std::string text;  // UTF-8 for a UTF-16 file
};

// UTF-16 after its mark as UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte goes.
std::string FromUtf16(const std::vector<uint8_t>& bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](size_t i) {
    return static_cast<uint32_t>(little ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1]);
  };
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// UTF-8 as UTF-16 with its mark.
std::string ToUtf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  const auto put = [&](uint32_t unit) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += little ? low : high;
    out += little ? high : low;
  };
  for (size_t i = 0; i < text.size();) {
    // A byte that is no part of a whole character is taken as the Latin-1 character it numbers.
    char32_t c = NextCodePoint(text, i);
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// The whole file, bounded; empty when the file is not there. False with the last-error code when
// it is there but cannot be read in full.
bool ReadWhole(const std::filesystem::path& file, FileText& out) {
  // Never blocks: a FIFO or device in the file's place is refused instead of waited on.
  FileBytes read = ReadBoundedFile(file, FileRule{"settings file", kMaxProfileFileBytes, kRegularFile});
  switch (read.fault) {
    case FileFault::None: break;
    case FileFault::NotFound: return true;
    case FileFault::AccessDenied:
    case FileFault::Folder:
    case FileFault::WrongKind: return Fail(ERROR_ACCESS_DENIED);
    case FileFault::TooLarge: return Fail(ERROR_FILE_TOO_LARGE);
    case FileFault::ReadFailed: return Fail(ERROR_GEN_FAILURE);
  }
  out.exists = true;
  const auto& b = read.bytes;
  if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    out.encoding = b[0] == 0xFF ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    out.text = FromUtf16(b, out.encoding == Encoding::kUtf16Le);
  } else {
    out.text.assign(b.begin(), b.end());
  }
  return true;
}

// The value of a key line as a reader sees it: without matching quotes around it.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

FileText ReadForLookup(const std::filesystem::path& file) {
  FileText content;
  std::lock_guard guard(ProfileLock());
  const uint32_t error = GetLastError();
  if (!ReadWhole(file, content)) SetLastError(error);  // an unreadable file reads as empty
  return content;
}

std::optional<std::string> LookupIn(std::string_view text, std::string_view section, std::string_view key) {
  const auto lines = SplitLines(text);
  const Place place = Find(lines, section, key);
  if (!place.key) return std::nullopt;
  const Line& line = lines[*place.key];
  return std::string(Unquoted(text.substr(line.value_begin, line.value_end - line.value_begin)));
}

std::optional<std::string> Lookup(std::string_view section, std::string_view key, const std::filesystem::path& file) {
  return LookupIn(ReadForLookup(file).text, section, key);
}

std::string OrDefault(std::optional<std::string> found, std::string_view default_value) {
  if (found) return *std::move(found);
  const size_t last = default_value.find_last_not_of(kBlanks);
  return std::string(default_value.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

uint32_t CopyInto(const std::string& value, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  const size_t copied = std::min(value.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), value.data(), copied);
  buffer[copied] = '\0';
  return static_cast<uint32_t>(copied);
}

int32_t NumberOf(const std::optional<std::string>& found, int32_t default_value) {
  if (!found || found->empty()) return default_value;
  std::string_view text = Trim(*found);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint32_t base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    const char prefix = Lower(text[1]);
    if (prefix == 'x') base = 16;
    if (prefix == 'o') base = 8;
    if (prefix == 'b') base = 2;
    if (base != 10) text.remove_prefix(2);
  }
  uint32_t value = 0;
  for (char c : text) {
    const char l = Lower(c);
    uint32_t digit;
    if (l >= '0' && l <= '9') digit = static_cast<uint32_t>(l - '0');
    else if (l >= 'a' && l <= 'f') digit = static_cast<uint32_t>(l - 'a' + 10);
    else break;
    if (digit >= base) break;
    value = value * base + digit;  // wraps beyond 32 bits
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  auto breaks = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (breaks(section) || breaks(key) || breaks(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  const std::string_view name = Trim(key);
  if (name.empty() || name.front() == '[' || name.front() == ';') return false;
  return key.find('=') == std::string_view::npos;
}

}  // namespace

std::string GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view default_value,
                                     const std::filesystem::path& file) {
  return OrDefault(Lookup(section, key, file), default_value);
}

uint32_t GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view default_value,
                                  std::span<char> buffer, const std::filesystem::path& file) {
  if (buffer.empty()) return 0;
  return CopyInto(GetPrivateProfileStringA(section, key, default_value, file), buffer);
}

int32_t GetPrivateProfileIntA(std::string_view section, std::string_view key, int32_t default_value,
                              const std::filesystem::path& file) {
  return NumberOf(Lookup(section, key, file), default_value);
}

ProfileSnapshot::ProfileSnapshot(const std::filesystem::path& file) : text_(ReadForLookup(file).text) {}

std::string ProfileSnapshot::GetString(std::string_view section, std::string_view key,
                                       std::string_view default_value) const {
  return OrDefault(LookupIn(text_, section, key), default_value);
}

uint32_t ProfileSnapshot::GetString(std::string_view section, std::string_view key, std::string_view default_value,
                                    std::span<char> buffer) const {
  if (buffer.empty()) return 0;
  return CopyInto(GetString(section, key, default_value), buffer);
}

int32_t ProfileSnapshot::GetInt(std::string_view section, std::string_view key, int32_t default_value) const {
  return NumberOf(LookupIn(text_, section, key), default_value);
}

bool WritePrivateProfileStringA(std::string_view section, std::string_view key, std::string_view value,
                                const std::filesystem::path& file) {
  if (!Writable(section, key, value)) return Fail(ERROR_INVALID_PARAMETER);
  section = Trim(section);
  key = Trim(key);
  std::lock_guard guard(ProfileLock());

  FileText old;
  if (!ReadWhole(file, old)) return false;
  if (!old.exists && file.has_parent_path() && !EnsureFolder(file.parent_path())) return Fail(ERROR_PATH_NOT_FOUND);

  std::string text = old.text;
  const auto lines = SplitLines(text);
  const size_t newline_at = text.find('\n');
  const std::string eol = newline_at != std::string::npos && newline_at > 0 && text[newline_at - 1] == '\r' ? "\r\n" : "\n";
  const Place place = Find(lines, section, key);

  if (place.key) {
    const Line& line = lines[*place.key];
    if (line.has_equals && std::string_view(text).substr(line.value_begin, line.value_end - line.value_begin) == value)
      return true;
    if (line.has_equals) {
      text.replace(line.value_begin, line.value_end - line.value_begin, value);
    } else {
      text.insert(line.end, "=" + std::string(value));
    }
  } else if (place.section) {
    const Line& after = lines[place.last_key_or_header];
    std::string added = std::string(key) + "=" + std::string(value) + eol;
    if (after.next == text.size() && text.back() != '\n') added.insert(0, eol);  // a last line without its break
    text.insert(after.next, added);
  } else {
    if (!text.empty() && text.back() != '\n') text += eol;
    text += "[" + std::string(section) + "]" + eol + std::string(key) + "=" + std::string(value) + eol;
  }
  // A UTF-16 file stays one.
  if (old.encoding != Encoding::kBytes) text = ToUtf16(text, old.encoding == Encoding::kUtf16Le);
  if (text.size() > kMaxProfileFileBytes) return Fail(ERROR_FILE_TOO_LARGE);
  // A link keeps pointing at the settings: the file it names is the one replaced.
  if (!ReplaceFile(file, std::string_view(text)).ok) return Fail(ERROR_WRITE_FAULT);
  return true;
}

}  // namespace platform
