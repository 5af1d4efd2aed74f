#include "platform/display_cells.hpp"

#include <cstdint>
#include <iterator>

namespace platform {
namespace {

struct Character {
  uint32_t code;
  size_t bytes;
};

constexpr uint32_t kReplacement = 0xFFFD;  // what a terminal shows for a byte that is not UTF-8

// The character at the start; a byte that begins no valid sequence is one replacement character.
Character Decode(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return {c, 1};
  const size_t extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : 0;
  if (extra == 0 || text.size() <= extra) return {kReplacement, 1};
  uint32_t code = c & (0x3Fu >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    code = (code << 6) | (next & 0x3Fu);
  }
  return {code, extra + 1};
}

bool InRanges(uint32_t code, const uint32_t (*ranges)[2], size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (code >= ranges[i][0] && code <= ranges[i][1]) return true;
  return false;
}

int Cells(uint32_t code) {
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
  static const uint32_t kZero[][2] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                      {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
                                      {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                      {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
  if (InRanges(code, kZero, std::size(kZero))) return 0;
  static const uint32_t kWide[][2] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
                                      {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
                                      {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
                                      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                                      {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  return InRanges(code, kWide, std::size(kWide)) ? 2 : 1;
}

}  // namespace

size_t DisplayCells(std::string_view text) {
  size_t cells = 0;
  while (!text.empty()) {
    const Character c = Decode(text);
    cells += static_cast<size_t>(Cells(c.code));
    text.remove_prefix(c.bytes);
  }
  return cells;
}

std::string PadToCells(std::string_view text, size_t cells) {
  std::string out(text);
  const size_t have = DisplayCells(text);
  if (have < cells) out.append(cells - have, ' ');
  return out;
}

std::string FitToCells(std::string_view text, size_t cells) {
  if (DisplayCells(text) <= cells) return std::string(text);
  const std::string_view tail = cells >= 4 ? "..." : "";
  const size_t room = cells - tail.size();
  std::string out;
  size_t used = 0;
  while (!text.empty()) {
    const Character c = Decode(text);
    const auto width = static_cast<size_t>(Cells(c.code));
    if (used + width > room) break;
    out.append(text.substr(0, c.bytes));
    used += width;
    text.remove_prefix(c.bytes);
  }
  out += tail;
  return out;
}

}  // namespace platform
