#pragma once
// INI profile files, read and written the way the system's programs rely on:
//   [Section]
//   Key=Value
// Section and key names match without regard to (ASCII) case; the first section of a name and
// the first key of a name in it are the ones that count. Names and values are read without the
// blanks around them, and a value in matching single or double quotes without its quotes.
// Lines that begin with ';' are comments. A missing or unreadable file reads as empty.
//
// A write changes one line, or adds one (and the section's header when the section is new), and
// keeps every other byte of the file as it stands; the file, and its folder, are made when
// missing. The new file replaces the old one in one step, so a reader sees either the old
// content or the new, never a half-written file. Writes within the process are serialised.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;

// A profile file larger than this is not read (reads give the defaults) and not rewritten.
inline constexpr uint64_t kMaxProfileFileBytes = 1u << 20;

// The value of `key` in `section`, or `default_value` without its trailing blanks when the key
// is not there.
std::string GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view default_value,
                                     const std::filesystem::path& file);
// The same into a caller's buffer: at most size - 1 characters and a NUL; returns the number of
// characters copied (0 for an empty buffer).
uint32_t GetPrivateProfileStringA(std::string_view section, std::string_view key, std::string_view default_value,
                                  std::span<char> buffer, const std::filesystem::path& file);

// The value of `key` as a number: blanks, an optional sign, then digits, decimal or with the
// prefix 0x (hexadecimal), 0o (octal) or 0b (binary), read up to the first character that is not
// one; what does not start like a number reads as 0. A missing key or an empty value gives
// `default_value`. Numbers beyond 32 bits wrap, as the system's unsigned result does; negative
// numbers come back negative.
int32_t GetPrivateProfileIntA(std::string_view section, std::string_view key, int32_t default_value,
                              const std::filesystem::path& file);

// Sets `key` in `section` to `value`. False with the last-error code when the file cannot be read
// or replaced; ERROR_INVALID_PARAMETER for a name or value that would not read back as written
// (a line break anywhere, an empty key, '=' in a key or a key starting with '[' or ';', ']' in a
// section name); ERROR_FILE_TOO_LARGE for a file over kMaxProfileFileBytes. A value that is
// already there leaves the file untouched.
bool WritePrivateProfileStringA(std::string_view section, std::string_view key, std::string_view value,
                                const std::filesystem::path& file);

// The file read once, and the reads above answered from what it held then: for a reader that
// asks many keys in one go (a file opened once, not once a key).
class ProfileSnapshot {
 public:
  explicit ProfileSnapshot(const std::filesystem::path& file);
  std::string GetString(std::string_view section, std::string_view key, std::string_view default_value) const;
  uint32_t GetString(std::string_view section, std::string_view key, std::string_view default_value,
                     std::span<char> buffer) const;
  int32_t GetInt(std::string_view section, std::string_view key, int32_t default_value) const;

 private:
  std::string text_;
};

}  // namespace platform
