#include "cardlib/store/directory_write.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardlib/records/kept_record_files.hpp"
#include "cardlib/store/card_messages.hpp"

namespace cardlib {
namespace {

// What the write changes in the buffer and puts back afterwards; taken once the new generation
// ID is in the header image, so that the ID stays.
struct Snapshot {
  RecordFileHeader header;
  std::array<SongRecord, kMaxSongs> songs;
  std::array<AnimationEntry, kMaxSongs> animation;
  std::array<uint32_t, kMaxSongs> on_card;
  std::array<uint32_t, kMaxSongs> pattern_loaded;

  explicit Snapshot(const SongBuffer& b)
      : header(b.header), songs(b.songs), animation(b.animation), on_card(b.on_card), pattern_loaded(b.pattern_loaded) {}
  void RestoreInto(SongBuffer& b) const {
    b.header = header;
    b.songs = songs;
    b.animation = animation;
    b.on_card = on_card;
    b.pattern_loaded = pattern_loaded;
  }
};

void BuildSongIndexImage(SongBuffer& b) {
  uint32_t entry = 0;
  for (uint32_t k = 0; k < SongCount(b); ++k) {
    if (b.on_card[k] == 0) continue;
    const auto bytes = EncodeSongIndexEntry(MakeSongIndexEntry(b.songs[k], b.header.start[k]));
    std::copy(bytes.begin(), bytes.end(), b.index_image.begin() + kSongIndexEntrySize * entry++);
  }
}

std::array<uint8_t, kAnimationAreaSize> AnimationImageBytes(const SongBuffer& b) {
  std::array<uint8_t, kAnimationAreaSize> image;
  for (uint32_t k = 0; k < kMaxSongs; ++k)
    std::copy(b.animation[k].begin(), b.animation[k].end(), image.begin() + kAnimationEntrySize * k);
  return image;
}

bool Save(CardSession& session, const CardId& cid, const std::vector<uint8_t>& file) {
  session.last_save_error.clear();
  // The file of the card used before stays beside this one, for when that card comes back.
  if (!KeepOtherCardsRecordFile(session.files, session.record_file, cid, session.last_save_error)) return false;
  return session.files.Replace(session.record_file, file, session.last_save_error);
}

std::vector<uint8_t> HeaderBytes(const SongBuffer& b) {
  const auto header = EncodeRecordFileHeader(b.header);
  return std::vector<uint8_t>(header.begin(), header.end());
}

}  // namespace

void LoadAnimationEntries(CardSession& session, SongBuffer& b) {
  for (uint32_t k = 0; k < SongCount(b); ++k) {
    if (b.on_card[k] == 0) continue;
    CharacterSelection& character = b.songs[k].character;
    if (character.chosen == 0) {
      SetNoCharacter(b.animation[k]);
      continue;
    }
    if (b.pattern_loaded[k] != 0) continue;
    const std::string path(character.path, strnlen(character.path, sizeof character.path));
    const FileRead read = session.files.Read(path, kAnimationEntrySize, "character pattern file");
    const auto entry = read.status == FileReadStatus::Ok ? AnimationEntryFromPattern(read.bytes) : std::nullopt;
    if (entry) {
      b.animation[k] = *entry;
      b.pattern_loaded[k] = 1;
    } else {
      // The song goes on without a character rather than with half a pattern.
      SetNoCharacter(b.animation[k]);
      character.chosen = 0;
      character.path[0] = '\0';
    }
  }
}

bool SaveRecordFileHeader(CardSession& session, const SongBuffer& b) {
  return Save(session, b.header.cid, HeaderBytes(b));
}

bool SaveRecordFile(CardSession& session, const SongBuffer& b) {
  std::vector<uint8_t> file = HeaderBytes(b);
  const uint32_t n = SongCount(b);
  AppendRecordFileSongs(file, std::span(b.songs).first(n), std::span(b.on_card).first(n),
                        std::span(b.animation).first(n));
  return Save(session, b.header.cid, file);
}

bool WriteDirectory(CardSession& session, SongBuffer& b, uint32_t* areas_differ) {
  if (!IsLoaded(b)) return false;
  if (!session.card.IsConnected() && !session.card.Connect()) return false;
  const WaitCursor wait(session);

  BuildSongIndexImage(b);
  LoadAnimationEntries(session, b);
  b.header.generation_id = NewGenerationId(session.random);
  const auto snapshot = std::make_unique<const Snapshot>(b);
  SetAsidePendingSongs(b);  // songs 0 to n - 1 are now those on the card

  // Each area is checked before the next is written, so that a header naming the new directory
  // is never written over an index that did not take.
  const auto write_area = [&](uint32_t address, std::span<const uint8_t> bytes, uint32_t area) {
    if (!session.card.WriteCardRange(address, bytes)) return false;
    if (areas_differ == nullptr) return true;
    std::vector<uint8_t> back(bytes.size());
    if (!session.card.ReadCardRange(address, back)) return false;
    if (std::equal(back.begin(), back.end(), bytes.begin())) return true;
    *areas_differ |= area;
    return false;
  };
  bool written = false;
  const auto animation = AnimationImageBytes(b);
  if (!write_area(kAnimationAreaAddress, animation, kAnimationAreaDiffers)) {
    ShowCardError(kMsgAnimationWriteFailed);
  } else if (!write_area(kSongIndexAddress, b.index_image, kSongIndexDiffers) ||
             !write_area(kHeaderBlockAddress, EncodeHeaderBlock(b.header.generation_id, SongCount(b)),
                        kHeaderBlockDiffers)) {
    ShowCardError(kMsgIndexWriteFailed);
  } else {
    // One file in one step: a header never stands without the songs it counts.
    written = SaveRecordFile(session, b);
  }
  snapshot->RestoreInto(b);
  return written;
}

bool DeleteSongs(CardSession& session, SongBuffer& b, std::span<const uint32_t> indexes) {
  const auto before = std::make_unique<const SongBuffer>(b);
  bool card_song_removed = false;
  for (size_t k = indexes.size(); k-- > 0;) {
    bool was_on_card = false;
    if (!RemoveSong(b, indexes[k], &was_on_card)) {
      b = *before;
      return false;
    }
    card_song_removed = card_song_removed || was_on_card;
  }
  if (!card_song_removed) return true;
  if (WriteDirectory(session, b)) return true;
  ResetSongBuffer(b);
  session.card.Disconnect();
  return false;
}

bool DeleteSong(CardSession& session, SongBuffer& b, uint32_t index) {
  const uint32_t one[] = {index};
  return DeleteSongs(session, b, one);
}

}  // namespace cardlib
