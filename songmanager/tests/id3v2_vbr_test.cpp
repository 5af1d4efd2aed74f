// Titles from ID3v2 tags and file names, and play times from VBR headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/message_box.hpp"
#include "songmanager/analysis/id3v2_text.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"
#include "songmanager/analysis/watch_text.hpp"

namespace songmanager {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes go over unchanged and without a closing NUL; whether they mean Latin-1 or UTF-8 is up
// to the encoding byte the caller gives with them.
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes each 16-bit unit in the chosen byte order and ends with a two-byte NUL. The mark U+FEFF
// goes through the same function, so it comes out as FF FE for little-endian and FE FF for
// big-endian.
Bytes Utf16(const std::u16string& s, bool big_endian, bool mark) {
  Bytes out;
  const auto put = [&](char16_t c) {
    out.push_back(static_cast<uint8_t>(big_endian ? c >> 8 : c & 0xFF));
    out.push_back(static_cast<uint8_t>(big_endian ? c & 0xFF : c >> 8));
  };
  if (mark) put(0xFEFF);
  for (const char16_t c : s) put(c);
  put(0);
  return out;
}

// Builds one text frame: id, size, flags where the version has them, then the encoding byte and
// the text. The id must fit the version, three letters for 2.2 and four for the later ones; this
// is not checked.
Bytes Frame(int version, const std::string& id, uint8_t encoding, const Bytes& text, uint8_t format_flags = 0) {
  Bytes body{encoding};
  body.insert(body.end(), text.begin(), text.end());
  // In version 2.4 this flag puts a data length in front of the content. It is counted before its
  // own four bytes go in, whereas the frame size taken below includes them.
  if (version == 4 && (format_flags & 0x01) != 0) {
    const auto n = static_cast<uint32_t>(body.size());
    body.insert(body.begin(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)});
  }
  Bytes out(id.begin(), id.end());
  const auto n = static_cast<uint32_t>(body.size());
  // The size field differs by version: three plain bytes in 2.2, four plain bytes in 2.3, and four
  // bytes of seven bits in 2.4. A body of 200 bytes is 0 0 0 200 in 2.3 but 0 0 1 72 in 2.4, as
  // 128 + 72 = 200.
  if (version == 2) {
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  } else if (version == 3) {
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
  } else {
    out.insert(out.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                           uint8_t(n & 0x7F), 0, format_flags});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A 0x00 after each 0xFF, as the tag's unsynchronisation writes it; sizes stay as before.
Bytes Unsynchronised(const Bytes& frame) {
  Bytes out;
  for (const uint8_t b : frame) {
    out.push_back(b);
    // The mark FF FE becomes FF 00 FE. The frame is then longer than the size it states, so a
    // reader has to take the zeros out before it steps from frame to frame.
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

// Puts the ten-byte tag header before the frames. The size in it counts frames and padding but not
// the header itself, seven bits to a byte.
Bytes Tag(int version, const std::vector<Bytes>& frames, uint8_t flags = 0, size_t padding = 32) {
  Bytes body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  // The zero bytes after the last frame are where a reader finds no further frame id and has to
  // stop.
  body.resize(body.size() + padding, 0);
  const auto n = static_cast<uint32_t>(body.size());
  Bytes out{'I', 'D', '3', static_cast<uint8_t>(version), 0, flags,
            uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes a frame.
constexpr uint8_t kHeader[4] = {0xFF, 0xFB, 0x90, 0x44};

// The filler holds neither a 0xFF nor the letters TAG, so no second frame header and no closing
// tag turn up by chance. The size must be at least 4 for the header.
Bytes Audio(size_t size) {
  Bytes out(size, 0x55);
  std::memcpy(out.data(), kHeader, 4);
  return out;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Id3v2Test : public ::testing::Test {
 protected:
  // The genre list has to be there before a file is analysed, since a genre given by name, such as
  // Rock, is turned into its number through it.
  void SetUp() override {
    boxes_ = std::make_shared<platform::ScriptedMessageBox>();
    platform::SetMessageBoxPort(boxes_);
    analyser_.set_genre_list(ZOLARIA_GENRE_LIST);
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  // Even a file with a damaged tag has to count as analysed, hence the check for 1 here. The
  // result refers to the analyser's own record, so the next call changes what an earlier reference
  // shows.
  const cardlib::SongRecord& Analyse(const std::string& path, Bytes bytes) {
    files_.Put(path, std::move(bytes));
    EXPECT_EQ(analyser_.AnalyseSongFile(path), 1);
    return analyser_.pending_record();
  }
  std::string Field(size_t offset, size_t width = 30) const {
    return TagText(analyser_.pending_record(), offset, width);
  }

  std::shared_ptr<platform::ScriptedMessageBox> boxes_;
  // Declared before the analyser, which is given its address. The paths in these tests are mere
  // keys into this source, with no files behind them.
  MemorySongFileSource files_;
  SongAnalyser analyser_{&files_};
};

// The texts are expected in Latin-1, as the tag block holds them, and are empty where the tag has
// no such frame. The genre is 255 where the tag names none.
struct TextCase {
  const char* what;
  Bytes tag;
  std::string title, artist, album, year;
  uint8_t genre;
};

// Each tag ends up in the same fixed fields a closing tag would fill. Letters that Latin-1 has are
// kept, others are replaced, and a text is cut at the field's 30 bytes. The 6000-byte picture
// makes the reader go by the frame sizes, far past the start of the tag, to reach the title.
TEST_F(Id3v2Test, TextFramesOfEveryVersionAndEncodingFillTheTagBlock) {
  const std::vector<TextCase> cases = {
      {"2.2 Latin-1",
       Tag(2, {Frame(2, "TT2", 0, Of("Caf\xE9")), Frame(2, "TP1", 0, Of("Band")), Frame(2, "TAL", 0, Of("Disc")),
               Frame(2, "TYE", 0, Of("1999")), Frame(2, "TCO", 0, Of("(17)"))}),
       "Caf\xE9", "Band", "Disc", "1999", 17},
      {"2.3 UTF-16 little-endian with mark",
       Tag(3, {Frame(3, "TIT2", 1, Utf16(u"\u0141\u00F3d\u017A", false, true)),
               Frame(3, "TPE1", 1, Utf16(u"\u0427\u0430\u0439\u043A\u043E\u0432\u0441\u043A\u0438\u0439", false, true)),
               Frame(3, "TCON", 0, Of("Rock"))}),
       "L\xF3" "dz", "Chaykovskiy", "", "", 17},
      {"2.3 UTF-16 big-endian with mark",
       Tag(3, {Frame(3, "TIT2", 1, Utf16(u"\u201CQuoted\u201D \u2013 live", true, true)),
               Frame(3, "TYER", 0, Of("2003"))}),
       "\"Quoted\" - live", "", "", "2003", 255},
      {"2.4 UTF-16BE",
       Tag(4, {Frame(4, "TIT2", 2, Utf16(u"\u03A9mega", true, false)), Frame(4, "TDRC", 0, Of("2011-04-01")),
               Frame(4, "TCON", 0, Of("13"))}),
       "Omega", "", "", "2011", 13},
      {"2.4 UTF-8, decomposed marks, data length indicator",
       Tag(4, {Frame(4, "TIT2", 3, Of("Cafe\xCC\x81 \xE6\x97\xA5"), 0x01), Frame(4, "TALB", 3, Of("\xC3\x85se"))}),
       "Caf\xE9 ?", "", "\xC5se", "", 255},
      {"2.3 unsynchronised as a whole",
       Tag(3, {Unsynchronised(Frame(3, "TIT2", 1, {0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0})), Frame(3, "TPE1", 0, Of("Duo"))},
           0x80),
       "AB", "Duo", "", "", 255},
      {"a picture first, a title after it",
       Tag(3, {Frame(3, "APIC", 0, Bytes(6000, 0x11)), Frame(3, "TIT2", 0, Of("After the picture"))}),
       "After the picture", "", "", "", 255},
      {"a title longer than the field",
       Tag(3, {Frame(3, "TIT2", 0, Of("A title of more than thirty characters in all"))}),
       "A title of more than thirty ch", "", "", "", 255},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The tag carries a NUL-free tail: a file name title must not be what the test sees.
    const auto& r = Analyse("/m/not the title.mp3", Join(c.tag, Audio(4000)));
    EXPECT_EQ(analyser_.status(), kAccepted);
    // This flag stands for the version 1 tag alone, so it stays false although the fields are
    // filled.
    EXPECT_FALSE(analyser_.tag_present());
    EXPECT_EQ(r.data_size, 4000u);  // no 128 bytes come off: the file has no version 1 tag
    EXPECT_EQ(Field(cardlib::kTagTitle), c.title);
    EXPECT_EQ(Field(cardlib::kTagArtist), c.artist);
    EXPECT_EQ(Field(cardlib::kTagAlbum), c.album);
    // From a full date such as 2011-04-01 only the four digits of the year fit the field.
    EXPECT_EQ(Field(cardlib::kTagYear, 4), c.year);
    EXPECT_EQ(r.tag_block[cardlib::kTagGenre], c.genre);
    // The comment still says that there is no tag; filling the fields from the leading tag does
    // not replace that message.
    EXPECT_EQ(Field(cardlib::kTagComment), kNoTagText);
    EXPECT_EQ(analyser_.rows()[0].value, c.title);
    EXPECT_EQ(analyser_.rows()[1].value, c.artist);
  }
}

TEST_F(Id3v2Test, AVersion1TagWinsAndAWatchSongKeepsItsFilledTitle) {
  Bytes file = Join(Tag(3, {Frame(3, "TIT2", 0, Of("From v2"))}), Audio(4000));
  // The title starts right after the three letters TAG. Filled up with NULs to 128 bytes, the
  // other text fields are empty.
  std::string v1 = "TAGFrom v1";
  v1.resize(128, '\0');
  // The tag overwrites the last 128 bytes of the audio, so the file keeps its length.
  std::copy(v1.begin(), v1.end(), file.end() - 128);
  Analyse("/m/a.mp3", file);
  EXPECT_TRUE(analyser_.tag_present());
  EXPECT_EQ(Field(cardlib::kTagTitle), "From v1");

  // Shown again as a watch song, the filled block reads as a tag and is not emptied.
  Analyse("/m/b.mp3", Join(Tag(3, {Frame(3, "TIT2", 0, Of("Only v2"))}), Audio(4000)));
  // A copy, because the parsing below works on the record it is given.
  cardlib::SongRecord on_watch = analyser_.pending_record();
  EXPECT_EQ(ParseTagBlock(on_watch, false), 1);
  EXPECT_EQ(TagText(on_watch, cardlib::kTagTitle, 30), "Only v2");
}

TEST_F(Id3v2Test, WithoutAnyTagTheFileNameGivesArtistAndTitle) {
  // Without folder and extension the name splits at the dash between spaces: artist in front,
  // title behind. A name without a dash, as in the next file, is all title and leaves the artist
  // empty.
  Analyse("/music/Some Artist - Some Title.mp3", Audio(4000));
  EXPECT_EQ(Field(cardlib::kTagArtist), "Some Artist");
  EXPECT_EQ(Field(cardlib::kTagTitle), "Some Title");
  EXPECT_EQ(analyser_.pending_record().tag_block[cardlib::kTagGenre], kNoGenre);
  Analyse("/music/Tr\xC3\xA4umerei.mp3", Audio(4000));  // UTF-8 name
  EXPECT_EQ(Field(cardlib::kTagTitle), "Tr\xE4umerei");
  EXPECT_EQ(Field(cardlib::kTagArtist), "");
  // A tag without a title: the name gives it, the tag's artist stays.
  Analyse("/music/X - Named.mp3", Join(Tag(4, {Frame(4, "TPE1", 3, Of("Tagged"))}), Audio(4000)));
  EXPECT_EQ(Field(cardlib::kTagTitle), "Named");
  EXPECT_EQ(Field(cardlib::kTagArtist), "Tagged");
}

TEST_F(Id3v2Test, DamagedTagsGiveWhatCameBeforeTheDamage) {
  // The first frame is whole and must survive; the damage starts with the second.
  Bytes huge_frame = Frame(3, "TPE1", 0, Of("Kept"));
  Bytes broken = Of("TIT2");
  broken.insert(broken.end(), {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 'x'});  // runs far past the tag
  Analyse("/m/Name - Fallback.mp3", Join(Tag(3, {huge_frame, broken}), Audio(4000)));
  EXPECT_EQ(Field(cardlib::kTagArtist), "Kept");
  // The broken title was not taken, so the file name fills in. Its artist part, Name, does not
  // displace the one already read from the tag.
  EXPECT_EQ(Field(cardlib::kTagTitle), "Fallback");
  // Version 5 is no version the reader knows.
  Bytes unknown = Tag(3, {Frame(3, "TIT2", 0, Of("Five"))});
  // Byte 3 of the tag header is the version. The frames behind it are sound, so the title Five
  // would show if the version were not looked at.
  unknown[3] = 5;
  Analyse("/m/five.mp3", Join(unknown, Audio(4000)));
  EXPECT_EQ(Field(cardlib::kTagTitle), "five");
}

TEST(WatchText, TransliteratesWhatLatin1Lacks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC5\x92uvre \xC5\x93il", "OEuvre oeil"},
      {"\xD0\x81\xD0\xB6 \xD0\xA9", "Yozh Shch"},
      {"\xCE\xB1\xCE\xB2\xCE\xB3 \xCF\x82", "avg s"},
      {"\xE2\x80\x98x\xE2\x80\x99 \xE2\x80\xA6 \xE2\x82\xAC", "'x' ... EUR"},
      {"e\xCC\x88 n\xCC\x83 q\xCC\x81", "\xEB \xF1 q"},
      {"\xE4\xB8\xAD\xF0\x9F\x8E\xB5", "??"},
      {"tab\there", "tab here"},
      {"\xFF broken \xC3", "\xFF broken \xC3"},
  };
  // A letter and its combining mark join where Latin-1 has the result, as e with two dots does;
  // for q with an accent there is none, and the mark is dropped. What has no spelling gives one
  // question mark per character, not per byte. Text that is not valid UTF-8 comes back byte for
  // byte.
  for (const auto& [utf8, watch] : cases) EXPECT_EQ(WatchTextFromUtf8(utf8), watch) << utf8;
}

TEST(GenreText, NumbersAndNames) {
  EXPECT_EQ(GenreNumberFromText("(17)", ZOLARIA_GENRE_LIST), 17);
  // With both present, the number in brackets decides.
  EXPECT_EQ(GenreNumberFromText("(17)Rock", ZOLARIA_GENRE_LIST), 17);
  EXPECT_EQ(GenreNumberFromText("17", ZOLARIA_GENRE_LIST), 17);
  EXPECT_EQ(GenreNumberFromText("rock", ZOLARIA_GENRE_LIST), 17);
  // Blues is number 0, a real genre, so "none" needs a value of its own and cannot be 0.
  EXPECT_EQ(GenreNumberFromText("Blues", ZOLARIA_GENRE_LIST), 0);
  EXPECT_EQ(GenreNumberFromText("(RX)", ZOLARIA_GENRE_LIST), kNoGenre);
  EXPECT_EQ(GenreNumberFromText("Not A Genre", ZOLARIA_GENRE_LIST), kNoGenre);
  // A number is not taken just because it parses: 999 counts as no genre.
  EXPECT_EQ(GenreNumberFromText("999", ZOLARIA_GENRE_LIST), kNoGenre);
}

// A first frame holding a VBR header at `at`.
Bytes VbrFile(const uint8_t header[4], size_t at, const std::string& magic, uint32_t frames, uint32_t bytes,
              bool lame, size_t size) {
  // The size must be at least 400, as that much is cleared below. For Xing and Info, `at` is 4
  // header bytes plus the side information: 4 + 32 = 36 for MPEG-1 stereo, 4 + 17 = 21 for mono or
  // for MPEG-2 stereo.
  Bytes file(size, 0x55);
  std::memcpy(file.data(), header, 4);
  // Cleared so that fields this function does not set read as 0 instead of as filler.
  std::fill(file.begin() + 4, file.begin() + 400, uint8_t{0});
  std::memcpy(file.data() + at, magic.data(), 4);
  const auto be32 = [&](size_t p, uint32_t v) {
    file[p] = uint8_t(v >> 24), file[p + 1] = uint8_t(v >> 16), file[p + 2] = uint8_t(v >> 8), file[p + 3] = uint8_t(v);
  };
  // The two layouts hold the counts in opposite order: VBRI has the bytes first and then the
  // frames, while Xing and Info have a flags word, the frames and then the bytes.
  if (magic == "VBRI") {
    be32(at + 10, bytes);
    be32(at + 14, frames);
  } else {
    be32(at + 4, 3);  // frames and bytes
    be32(at + 8, frames);
    be32(at + 12, bytes);
    if (lame) {
      // It follows the byte count directly, at 16, because flags 3 announce no seek table and no
      // quality value. The delay and padding below make 1576 samples, which shorten the time from
      // 20009 to 19974 ms.
      std::memcpy(file.data() + at + 16, "LAME3.100", 9);
      // delay 576, padding 1000: 0x240 and 0x3E8 in 12 bits each.
      file[at + 16 + 21] = 0x24, file[at + 16 + 22] = 0x03, file[at + 16 + 23] = 0xE8;
    }
  }
  return file;
}

TEST_F(Id3v2Test, VbrHeadersGiveThePlayTimeFromTheFrameCount) {
  const uint8_t mpeg1[4] = {0xFF, 0xFB, 0x90, 0x44};  // side information 32 bytes
  const uint8_t mono[4] = {0xFF, 0xFB, 0x90, 0xC4};   // 17 bytes
  const uint8_t mpeg2[4] = {0xFF, 0xF3, 0x80, 0x44};  // MPEG-2 64 kbit/s 22.05 kHz: 17 bytes
  // 20 s at 44.1 kHz is 765.6 frames of 1152 samples.
  const uint32_t frames = 766;
  const uint32_t audio = 300000;  // an average of about 120 kbit/s over 20 s
  struct Case {
    const char* what;
    Bytes file;
    uint32_t ms;
    // Info has the same layout as Xing but marks a constant rate, so it gives an exact time
    // without counting as variable.
    bool variable;
  } cases[] = {
      {"Xing", VbrFile(mpeg1, 36, "Xing", frames, audio, false, audio), uint32_t(uint64_t{frames} * 1152 * 1000 / 44100), true},
      {"Xing with LAME's delay and padding", VbrFile(mpeg1, 36, "Xing", frames, audio, true, audio),
       uint32_t((uint64_t{frames} * 1152 - 1576) * 1000 / 44100), true},
      {"Xing, mono", VbrFile(mono, 21, "Xing", frames, audio, false, audio), uint32_t(uint64_t{frames} * 1152 * 1000 / 44100), true},
      // 128 kbit/s over the same frames: 417.96 bytes a frame.
      {"Info (constant rate)", VbrFile(mpeg1, 36, "Info", frames, 320180, false, 320180),
       uint32_t(uint64_t{frames} * 1152 * 1000 / 44100), false},
      {"VBRI", VbrFile(mpeg1, 36, "VBRI", frames, audio, false, audio), uint32_t(uint64_t{frames} * 1152 * 1000 / 44100), true},
      {"MPEG-2 Xing", VbrFile(mpeg2, 21, "Xing", 1532, 100000, false, 100000), uint32_t(uint64_t{1532} * 576 * 1000 / 22050), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& r = Analyse("/m/vbr.mp3", c.file);
    EXPECT_EQ(r.play_time_ms, c.ms);
    EXPECT_EQ(analyser_.vbr_header().variable, c.variable);
    // Whether the file may be downloaded is still the first frame's business.
    EXPECT_EQ(analyser_.downloadable(), r.bit_rate <= 128);
    EXPECT_EQ(analyser_.rows()[6].value, FormatPlayTimeMs(c.ms));
    analyser_.set_mode(InfoMode::kDetail);
    analyser_.ShowSongRecord(r);
    EXPECT_EQ(analyser_.rows()[0].value, std::to_string(c.ms));
    // Bytes x 8 / ms gives kbit/s, and adding half the divisor rounds to the nearest: (2400000 +
    // 10004) / 20009 = 120.
    const std::string average = std::to_string((uint64_t{r.data_size} * 8 + c.ms / 2) / c.ms);
    EXPECT_EQ(analyser_.rows()[1].value,
              std::to_string(r.bit_rate) + (c.variable ? " (VBR, average " + average + ")" : ""));
    // As a watch song the record alone tells it: its average is not the first frame's rate.
    ViewContext watch = analyser_.view_context();
    // This makes the view treat the record as one from the watch, where the file's header is no
    // longer at hand.
    watch.pc_file = false;
    const auto rows = ShowSongRecord(r, watch);
    // The record's size and time give the average: 120 against a first frame of 128 reads as
    // variable, while the Info file's 320180 bytes over the same time come to 128 and do not.
    EXPECT_EQ(LooksVariableRate(r), c.variable);
    EXPECT_EQ(rows[1].value, analyser_.rows()[1].value);
    // Put back for the next case, which first looks for the play time in row 6 of the tag rows.
    analyser_.set_mode(InfoMode::kTag);
  }
  // The 20 s file reads 00:20, not the 00:09 its first frame's rate would give.
  Analyse("/m/vbr.mp3", VbrFile(mpeg1, 36, "Xing", frames, 150000, false, 150000));
  EXPECT_EQ(analyser_.rows()[6].value, "00:20");
}

}  // namespace
}  // namespace songmanager
