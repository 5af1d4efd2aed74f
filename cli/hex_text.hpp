/*
 * Turns bytes into two hexadecimal digits apiece, high half first, with the separator between
 * bytes but not at the ends: 0A FF with ":" gives "0a:ff", and no bytes give "".
 */
#pragma once
// Bytes as hexadecimal text for the commands' output.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cli {

enum class HexCase { Lower, Upper };

inline std::string HexText(std::span<const uint8_t> bytes, HexCase letters, std::string_view separator = {}) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace cli
