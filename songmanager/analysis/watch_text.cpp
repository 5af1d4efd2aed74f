#include "songmanager/analysis/watch_text.hpp"

#include "platform/latin1_text.hpp"

#include <array>
#include <string_view>

namespace songmanager {
namespace {

// Latin Extended-A (U+0100 to U+017F) without its marks; the ligatures are spelt out apart.
constexpr std::string_view kLatinExtendedA =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(kLatinExtendedA.size() == 0x80);

// Latin-1 letters U+00C0 to U+00FF as base letter and combining mark, for text that comes
// decomposed (a letter followed by U+0300 and its kin): g grave, a acute, c circumflex, t tilde,
// d diaeresis, r ring, e cedilla.
constexpr std::string_view kLatin1Base = "AAAAAA CEEEEIIII NOOOOO  UUUUY  aaaaaa ceeeeiiii nooooo  uuuuy y";
constexpr std::string_view kLatin1Mark = "gactdr egacdgacd tgactd  gacda  gactdr egacdgacd tgactd  gacda d";
static_assert(kLatin1Base.size() == 0x40 && kLatin1Mark.size() == 0x40);

char MarkCode(char32_t c) {
  switch (c) {
    case 0x300: return 'g';
    case 0x301: return 'a';
    case 0x302: return 'c';
    case 0x303: return 't';
    case 0x308: return 'd';
    case 0x30A: return 'r';
    case 0x327: return 'e';
    default: return 0;
  }
}

// Cyrillic U+0410 to U+044F, capitals then small letters.
constexpr std::array<const char*, 32> kCyrillic{"A", "B", "V", "G", "D",  "E",    "Zh", "Z", "I",  "Y", "K",
                                                "L", "M", "N", "O", "P",  "R",    "S",  "T", "U",  "F", "Kh",
                                                "Ts", "Ch", "Sh", "Shch", "", "Y", "", "E", "Yu", "Ya"};
// Greek U+0391 to U+03A9 (U+03A2 is unassigned).
constexpr std::array<const char*, 25> kGreek{"A", "V", "G", "D", "E", "Z", "I",  "Th", "I",  "K",  "L", "M", "N",
                                             "X", "O", "P", "R", "",  "S", "T",  "Y",  "F",  "Ch", "Ps", "O"};

void AppendSmall(const char* capital, std::string& out) {
  const std::string_view text = capital;
  if (text.empty()) return;
  out += static_cast<char>(text[0] - 'A' + 'a');
  out += text.substr(1);
}

// Joins a combining mark to the Latin-1 letter before it, where Latin-1 has the pair.
bool JoinMark(char mark, std::string& out) {
  if (out.empty()) return false;
  const char base = out.back();
  for (size_t i = 0; i < kLatin1Base.size(); ++i)
    if (kLatin1Base[i] == base && kLatin1Mark[i] == mark) {
      out.back() = static_cast<char>(0xC0 + i);
      return true;
    }
  return false;
}

}  // namespace

void AppendWatchText(char32_t c, std::string& out) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    if (c != 0) out += ' ';  // control characters would reach the watch's display as they stand
    return;
  }
  if (c < 0x100) {
    out += static_cast<char>(c);
    return;
  }
  if (c >= 0x100 && c < 0x180) {
    switch (c) {
      case 0x132: out += "IJ"; return;
      case 0x133: out += "ij"; return;
      case 0x152: out += "OE"; return;
      case 0x153: out += "oe"; return;
      default: out += kLatinExtendedA[c - 0x100]; return;
    }
  }
  if (const char mark = MarkCode(c); mark != 0) {
    JoinMark(mark, out);  // a mark Latin-1 cannot join is dropped
    return;
  }
  if (c >= 0x300 && c < 0x370) return;  // other combining marks
  if (c >= 0x410 && c < 0x430) {
    out += kCyrillic[c - 0x410];
    return;
  }
  if (c >= 0x430 && c < 0x450) {
    AppendSmall(kCyrillic[c - 0x430], out);
    return;
  }
  if (c >= 0x391 && c <= 0x3A9) {
    out += kGreek[c - 0x391];
    return;
  }
  if (c >= 0x3B1 && c <= 0x3C9) {
    AppendSmall(c == 0x3C2 ? "S" : kGreek[c - 0x3B1], out);  // final sigma
    return;
  }
  switch (c) {
    case 0x218: out += 'S'; return;
    case 0x219: out += 's'; return;
    case 0x21A: out += 'T'; return;
    case 0x21B: out += 't'; return;
    case 0x401: out += "Yo"; return;
    case 0x451: out += "yo"; return;
    case 0x404: out += "Ye"; return;
    case 0x454: out += "ye"; return;
    case 0x406: out += 'I'; return;
    case 0x456: out += 'i'; return;
    case 0x407: out += "Yi"; return;
    case 0x457: out += "yi"; return;
    case 0x490: out += 'G'; return;
    case 0x491: out += 'g'; return;
    case 0x2BC: case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: out += '\''; return;
    case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: out += '"'; return;
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: out += '-'; return;
    case 0x2026: out += "..."; return;
    case 0x2022: case 0x2027: out += '\xB7'; return;
    case 0x20AC: out += "EUR"; return;
    case 0x2122: out += "TM"; return;
    case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F: case 0xFEFF: return;  // invisible
    default: break;
  }
  if (c >= 0x2000 && c <= 0x200A) {
    out += ' ';
    return;
  }
  out += '?';
}

std::string WatchTextFromUtf8(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) AppendWatchText(platform::NextCodePoint(utf8, i), out);
  return out;
}

std::string WatchTextFromFrame(std::span<const uint8_t> frame) {
  std::string out;
  if (frame.empty()) return out;
  const uint8_t encoding = frame[0];
  const auto text = frame.subspan(1);
  if (encoding == 0) {
    for (const uint8_t b : text) {
      if (b == 0) break;
      AppendWatchText(b, out);
    }
    return out;
  }
  if (encoding == 3) {
    size_t n = 0;
    while (n < text.size() && text[n] != 0) ++n;
    return WatchTextFromUtf8({reinterpret_cast<const char*>(text.data()), n});
  }
  if (encoding != 1 && encoding != 2) return out;
  bool big_endian = encoding == 2;
  size_t i = 0;
  if (encoding == 1 && text.size() >= 2) {
    if (text[0] == 0xFE && text[1] == 0xFF) big_endian = true, i = 2;
    else if (text[0] == 0xFF && text[1] == 0xFE) i = 2;  // without a mark: little-endian, as most taggers write
  }
  const auto unit = [&](size_t at) {
    return static_cast<char32_t>(big_endian ? (text[at] << 8) | text[at + 1] : (text[at + 1] << 8) | text[at]);
  };
  for (; i + 1 < text.size(); i += 2) {
    char32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < text.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendWatchText(c, out);
  }
  return out;
}

}  // namespace songmanager
