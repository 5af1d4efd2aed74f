#include "platform/latin1_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Latin1TextTest, KnownTextsBecomeTheirUtf8) {
  struct Case {
    std::string latin1;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"Song 1", "Song 1"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x7F", "\x7F"},
      {"\x80", "\xC2\x80"},
      {"\xA0", "\xC2\xA0"},
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\xBF\xC0", "\xC2\xBF\xC3\x80"},
      {"\xFF", "\xC3\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8FromLatin1(c.latin1), c.utf8) << c.latin1;
}

// Every byte comes back as the code point of its own number.
TEST(Latin1TextTest, EveryByteDecodesToItsOwnCodePoint) {
  for (int b = 0; b < 256; ++b) {
    const std::string utf8 = platform::Utf8FromLatin1(std::string(1, static_cast<char>(b)));
    unsigned code = 0;
    if (b < 0x80) {
      ASSERT_EQ(utf8.size(), 1u) << b;
      code = static_cast<unsigned char>(utf8[0]);
    } else {
      ASSERT_EQ(utf8.size(), 2u) << b;
      const auto lead = static_cast<unsigned char>(utf8[0]);
      const auto next = static_cast<unsigned char>(utf8[1]);
      ASSERT_EQ(lead & 0xE0u, 0xC0u) << b;
      ASSERT_EQ(next & 0xC0u, 0x80u) << b;
      code = ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
    }
    EXPECT_EQ(code, static_cast<unsigned>(b));
  }
}

TEST(Latin1TextTest, NextCodePointReadsUtf8AndTakesStrayBytesAsLatin1) {
  struct Case {
    std::string text;
    std::vector<char32_t> characters;
  };
  const std::vector<Case> cases = {
      {"Abc", {U'A', U'b', U'c'}},
      {"\xC3\xA9t\xC3\xA9", {0xE9, U't', 0xE9}},                 // two-byte sequences
      {"\xE2\x80\x94\xF0\x9F\x8E\xB5", {0x2014, 0x1F3B5}},   // three and four bytes
      {"caf\xE9", {U'c', U'a', U'f', 0xE9}},                      // Latin-1 byte, no sequence
      {"\xC3", {0xC3}},                                            // a sequence cut at the end
      {"\xE2\x80x", {0xE2, 0x80, U'x'}},                           // broken by a plain byte
      {"\x80\xC0\xAF", {0x80, 0xC0, 0xAF}},                        // stray and overlong leads
  };
  for (const Case& c : cases) {
    std::vector<char32_t> read;
    for (std::size_t i = 0; i < c.text.size();) read.push_back(platform::NextCodePoint(c.text, i));
    EXPECT_EQ(read, c.characters) << c.text;
  }
}

}  // namespace
