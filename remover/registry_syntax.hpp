#pragma once
// Line syntax of the text registry file (the form Wine keeps system.reg in): key headers
// "[A\\B] time", value lines "name"=data with their escapes, and hex data that goes on over
// several lines. Only reading is needed for existing lines; they are written back as read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remover {

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegLink = 6;
inline constexpr uint32_t kRegMultiSz = 7;

struct RegistryValue {
  std::string name;  // empty for the default value "@"
  uint32_t type = kRegSz;
  bool written_as_text = false;  // "..." or str(n):"..."
  std::string text;              // decoded to UTF-8 when written as text
  std::vector<uint8_t> bytes;    // dword (4 bytes, little-endian) and hex data

  // The value as a string: decoded text, UTF-16LE string data, or other bytes up to a NUL.
  std::string AsText() const;
};

// Decodes an escaped string from `pos` up to the unescaped `close` character and moves `pos`
// past it. Escapes: \a \b \e \f \n \r \t \v, \xH..HHHH (UTF-16 code unit), \ooo (octal),
// any other \c stands for c. nullopt when `close` never comes.
std::optional<std::string> ReadEscaped(std::string_view line, size_t& pos, char close);

// Escapes one key name for a new header line.
std::string EscapeKeyName(std::string_view name);

// "[A\\B\\C] 1234" (leading blanks allowed, anything after "]" kept as it is) into its names.
// nullopt when malformed or a name is empty.
std::optional<std::vector<std::string>> ParseKeyHeader(std::string_view line);

// One value starting at lines[index] ("name"=... or @=...); hex data may go on over the next
// lines after a trailing backslash. Moves `index` past every line used. nullopt when malformed.
std::optional<RegistryValue> ParseValue(const std::vector<std::string_view>& lines, size_t& index);

// UTF-16LE code units to UTF-8, up to the first NUL.
std::string Utf16LeToUtf8(const std::vector<uint8_t>& bytes);

// Key and value names compare as Windows compares them: letters without regard to case.
std::string FoldCase(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace remover
