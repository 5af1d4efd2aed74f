/*
 * Checks the registry text syntax in both directions: reading escapes, key headers and value
 * lines, and writing key names. ReadEscaped and ParseValue take a position by reference and are
 * run over tables of cases that give the result and where the position must end up. EscapeKeyName
 * is tested through ParseKeyHeader, so writer and reader have to agree byte for byte.
 */
#include "remover/registry_syntax.hpp"

#include <gtest/gtest.h>

using namespace remover;

namespace {

// One read of quoted or bracketed text; `decoded` is empty when the read must fail, and `end` is
// then not compared.
struct EscapeCase {
  std::string_view input;  // text after the opening quote
  char close;
  std::optional<std::string> decoded;
  size_t end;  // position after the closing character
};

TEST(RegistrySyntaxTest, ReadEscapedDecodesEveryEscape) {
  // Raw strings keep the backslashes as they stand in a registry file. `end` counts input
  // characters, not decoded ones: `caf\x00e9"` is 3 + 6 + 1 = 10 long but decodes to five UTF-8
  // bytes. The two halves \xd83d\xde00 join into one four-byte character. The last two rows fail
  // because no closing character follows; in the final one the backslash has nothing left to
  // escape.
  const EscapeCase cases[] = {
      {R"(plain" rest)", '"', "plain", 6},
      {R"(C:\\windows\\inf")", '"', R"(C:\windows\inf)", 17},
      {R"(say \"hi\"")", '"', R"(say "hi")", 11},
      {R"(a\tb\nc\r\a\b\e\f\v")", '"', "a\tb\nc\r\a\b\x1b\f\v", 20},
      {R"(caf\x00e9")", '"', "caf\xc3\xa9", 10},
      {R"(\x41B")", '"', "\xd0\x9b", 6},  // up to four digits: U+041B
      {R"(\x41")", '"', "A", 5},
      {R"(\101\102")", '"', "AB", 9},
      {R"(\1012")", '"', "A2", 6},  // octal, at most three digits
      {R"(\xd83d\xde00")", '"', "\xf0\x9f\x98\x80", 13},
      {R"(\xd83d!")", '"', "\xed\xa0\xbd!", 8},  // a lone surrogate is kept, not dropped
      {R"(\xq")", '"', "xq", 4},
      {R"(Name \[x\]] 12)", ']', "Name [x]", 11},
      {R"(unterminated)", '"', std::nullopt, 0},
      {R"(ends in backslash\)", '"', std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    size_t pos = 0;
    const auto decoded = ReadEscaped(c.input, pos, c.close);
    EXPECT_EQ(decoded, c.decoded);
    if (c.decoded) {
      EXPECT_EQ(pos, c.end);
    } else {
      EXPECT_EQ(pos, 0u) << "a failed read leaves the position alone";
    }
  }
}

TEST(RegistrySyntaxTest, KeyHeaders) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(ParseKeyHeader(R"([Enum\\USB\\VID_1209&PID_7A10] 1700000000)"),
            (Names{"Enum", "USB", "VID_1209&PID_7A10"}));
  // Leading blanks are accepted and the number after the bracket may be missing. The escaped \]
  // belongs to the name and does not close the header.
  EXPECT_EQ(ParseKeyHeader(R"(  [Software\\Odd \[x\]])"), (Names{"Software", "Odd [x]"}));
  EXPECT_EQ(ParseKeyHeader(R"([Software\\Classes\\*] 5 extra)"), (Names{"Software", "Classes", "*"}));
  // Two doubled backslashes in a row leave an empty name between them, which makes the whole
  // header invalid. The next case ends in a separator and so has an empty last name.
  EXPECT_EQ(ParseKeyHeader(R"([A\\\\B])"), std::nullopt);
  EXPECT_EQ(ParseKeyHeader(R"([A\\])"), std::nullopt);
  EXPECT_EQ(ParseKeyHeader(R"([])"), std::nullopt);
  EXPECT_EQ(ParseKeyHeader(R"([A\\B)"), std::nullopt);
  EXPECT_EQ(ParseKeyHeader(R"("A"="B")"), std::nullopt);
}

TEST(RegistrySyntaxTest, EscapedKeyNamesReadBackTheSame) {
  for (std::string name : {"VID_1209&PID_7A10", "Odd [name]", "caf\xc3\xa9", "tab\there", "\xf0\x9f\x98\x80"}) {
    SCOPED_TRACE(name);
    const std::string line = "[Top\\\\" + EscapeKeyName(name) + "] 1";
    // Tabs fail this check as much as bytes above 127 do, so both have to be written as escapes.
    for (char c : EscapeKeyName(name)) EXPECT_TRUE(c >= 32 && c < 127) << "the file stays plain ASCII";
    EXPECT_EQ(ParseKeyHeader(line), (std::vector<std::string>{"Top", name}));
  }
}

// Bytes that are not UTF-8 in its shortest form read back as they stand, so they are written so.
TEST(RegistrySyntaxTest, KeyNamesThatAreNotShortestUtf8ReadBackTheSame) {
  // Decoding these to code points and writing those would change the bytes. The four-byte form F0
  // 82 82 AC stands for U+20AC and would come back as E2 82 AC. The halves U+D800 and U+DC00
  // written side by side as \x escapes would be read as a pair and come back as F0 90 80 80.
  const std::string names[] = {
      "Enu\xa1m",                      // a Latin-1 byte
      "\xc0\x80",                       // NUL in two bytes
      "\xf0\x82\x82\xac",               // a three-byte character in four
      "\xf4\x90\x80\x80",               // above U+10FFFF
      "cut\xe2\x82",                    // a sequence cut short
      "\xed\xa0\x80\xed\xb0\x80",       // two halves of a pair, each on its own
      "\xed\xa0\x80x\xed\xb0\x80",      // the same apart
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ParseKeyHeader("[Top\\\\" + EscapeKeyName(name) + "] 1"), (std::vector<std::string>{"Top", name}));
  }
}

// String values fill `text`, the dword and hex forms fill `bytes`. When `ok` is false the
// remaining fields are placeholders that are not compared.
struct ValueCase {
  std::vector<std::string_view> lines;
  bool ok;
  std::string name;
  uint32_t type;
  std::string text;
  std::vector<uint8_t> bytes;
  // Index of the first line after the value; a trailing backslash makes a hex value take in
  // further lines.
  size_t next;
};

TEST(RegistrySyntaxTest, ValueForms) {
  // dword digits are a number stored low byte first, so 00000084 gives 84 00 00 00, and nine
  // digits are too many for 32 bits. Hex digits are bytes in file order, at most two digits
  // apiece, and `hex:` with none is a valid empty value. The three-line hex(7) row collects 2 + 2
  // + 1 bytes and moves the index to 3.
  const ValueCase cases[] = {
      {{R"("NTMPDriver"="zoldock.sys")"}, true, "NTMPDriver", kRegSz, "zoldock.sys", {}, 1},
      {{R"(@="&Open")"}, true, "", kRegSz, "&Open", {}, 1},
      {{R"("A" = "spaced"  )"}, true, "A", kRegSz, "spaced", {}, 1},
      {{R"("P"=str(2):"%SystemRoot%\\x")"}, true, "P", kRegExpandSz, "%SystemRoot%\\x", {}, 1},
      {{R"("P"=str:"s")"}, true, "P", kRegSz, "s", {}, 1},
      {{R"("N"=dword:00000084)"}, true, "N", kRegDword, "", {0x84, 0, 0, 0}, 1},
      {{R"("N"=dword:1)"}, true, "N", kRegDword, "", {1, 0, 0, 0}, 1},
      {{R"("B"=hex:)"}, true, "B", kRegBinary, "", {}, 1},
      {{R"("B"=hex:01,02,\)", "  03,ff", "\"next\"=\"x\""}, true, "B", kRegBinary, "", {1, 2, 3, 0xff}, 2},
      {{R"("M"=hex(7):41,00,\)", "  00,00,\\", "  00"}, true, "M", kRegMultiSz, "", {0x41, 0, 0, 0, 0}, 3},
      {{R"("B"=hex:01,\)"}, false, "", 0, "", {}, 0},  // continues past the end
      {{R"("B"=hex:0g)"}, false, "", 0, "", {}, 0},
      {{R"("B"=hex:123)"}, false, "", 0, "", {}, 0},
      {{R"("N"=dword:xyz)"}, false, "", 0, "", {}, 0},
      {{R"("N"=dword:123456789)"}, false, "", 0, "", {}, 0},
      {{R"("S"="a" junk)"}, false, "", 0, "", {}, 0},
      {{R"("S"="open)"}, false, "", 0, "", {}, 0},
      {{R"("S"-"a")"}, false, "", 0, "", {}, 0},
      {{R"("S"=-)"}, false, "", 0, "", {}, 0},
      {{R"(S="a")"}, false, "", 0, "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lines[0]));
    std::vector<std::string_view> lines(c.lines.begin(), c.lines.end());
    size_t index = 0;
    const auto value = ParseValue(lines, index);
    // Stops the test on a mismatch, so the checks below do not dereference an empty result.
    ASSERT_EQ(value.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(value->name, c.name);
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->text, c.text);
    EXPECT_EQ(value->bytes, c.bytes);
    EXPECT_EQ(index, c.next);
  }
}

TEST(RegistrySyntaxTest, ValuesReadAsText) {
  // The explicit length 16 (11 + 1 + 4) keeps the embedded NUL, at which a plain literal would be
  // cut. AsText has to do the cutting.
  RegistryValue text{"N", kRegSz, true, std::string("zoldock.sys\0more", 16), {}};
  EXPECT_EQ(text.AsText(), "zoldock.sys");
  // A string type held as bytes is read as 16-bit units, low byte first, up to the first zero
  // unit, so the final x is dropped.
  RegistryValue wide{"N", kRegSz, false, "", {'Z', 0, 'o', 0, 'L', 0, 0, 0, 'x', 0}};
  EXPECT_EQ(wide.AsText(), "ZoL");
  // Binary data is read one byte at a time and ends at the first zero byte.
  RegistryValue binary{"N", kRegBinary, false, "", {'a', 'b', 0, 'c'}};
  EXPECT_EQ(binary.AsText(), "ab");
}

TEST(RegistrySyntaxTest, CaseFoldingIsWindowsStyleForLetters) {
  EXPECT_TRUE(EqualsIgnoringCase("ZOLDOCK.SYS", "zoldock.sys"));
  EXPECT_TRUE(EqualsIgnoringCase("NtmpDriver", "NTMPDriver"));
  EXPECT_FALSE(EqualsIgnoringCase("zoldock.sys", "zoldock.sy"));
  EXPECT_FALSE(EqualsIgnoringCase("zoldock.sys", "zoldock_sys"));
  EXPECT_FALSE(EqualsIgnoringCase("[", "{"));  // not a letter, though 0x20 apart
  EXPECT_EQ(FoldCase("Enum\\USB\\VID_ABCD"), "enum\\usb\\vid_abcd");
}

}  // namespace
