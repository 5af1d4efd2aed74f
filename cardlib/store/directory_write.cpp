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

namespace {

// How many of the entries the card's header counts now come out of this write byte for byte the
// same, from the first on: the watch may go on reading those while the areas are rewritten.
uint32_t EntriesKept(const SongBuffer& b, std::span<const uint8_t, kAnimationAreaSize> animation) {
  if (b.card_directory_known == 0) return 0;
  const uint32_t n = std::min(b.card_song_count, SongCount(b));
  uint32_t k = 0;
  for (; k < n; ++k) {
    const auto index_at = kSongIndexEntrySize * k, animation_at = kAnimationEntrySize * k;
    if (!std::equal(b.index_image.begin() + index_at, b.index_image.begin() + index_at + kSongIndexEntrySize,
                    b.card_index.begin() + index_at) ||
        !std::equal(animation.begin() + animation_at, animation.begin() + animation_at + kAnimationEntrySize,
                    b.card_animation.begin() + animation_at))
      break;
  }
  return k;
}

}  // namespace

void RememberCardDirectory(SongBuffer& b) {
  b.card_generation_id = b.header.generation_id;
  BuildSongIndexImage(b);
  b.card_index = b.index_image;
  b.card_animation = AnimationImageBytes(b);
  b.card_song_count = SongCount(b);
  b.card_directory_known = 1;
}

bool ListOutdated(CardSession& session, SongBuffer& b) {
  if (!IsLoaded(b) || b.card_directory_known == 0) return false;
  HeaderBlockBytes block{};
  if (!session.card.ReadCardRange(kHeaderBlockAddress, block)) return false;  // the write fails on its own
  const HeaderBlock card = DecodeHeaderBlock(block);
  // A card without the format tag is left to the write, which gives it a directory again.
  if (!card.formatted || (card.generation_id == b.card_generation_id && card.song_count == b.card_song_count))
    return false;
  ShowCardWarningText(
      "The MMC data was changed by another program after this list was read, so nothing was written. "
      "The list is read again from the MMC; make the changes once more.",
      kMsgListOutdated);
  b.list_outdated = 1;
  return true;
}

bool WriteDirectory(CardSession& session, SongBuffer& b, uint32_t* areas_differ) {
  if (!IsLoaded(b)) return false;
  if (!session.card.IsConnected() && !session.card.Connect()) return false;
  const WaitCursor wait(session);
  // From the check of the card's generation ID to the save, no other program checks or saves.
  std::string holder;
  const auto record_lock = session.files.LockForUpdate(session.record_file, kRecordFileLockWaitMs, holder);
  if (!record_lock) {
    ShowCardErrorText("The PC data file \"" + session.record_file.string() + "\" is in use by " + holder +
                      "; nothing was written.",
                      kMsgRecordFileInUse);
    return false;
  }
  if (ListOutdated(session, b)) return false;

  BuildSongIndexImage(b);
  LoadAnimationEntries(session, b);
  // The ID must change, or a header written first would not tell the record file's state from
  // the one being written.
  const GenerationId loaded = b.header.generation_id;
  do b.header.generation_id = NewGenerationId(session.random);
  while (b.header.generation_id == loaded);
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
  const auto animation = AnimationImageBytes(b);
  // A write stopped anywhere (a kill, a lost dock) must leave a card whose header counts only
  // entries that are whole and still the record file's, or carries a generation ID the record file
  // lacks. Unless every entry the header counts stays as it is (songs only added), the header
  // first counts only the entries that stay and takes the new ID; the final header follows the
  // areas, and the record file follows the final header.
  const uint32_t kept = EntriesKept(b, animation);
  const bool header_first = b.card_directory_known == 0 || kept != b.card_song_count;
  b.card_directory_known = 0;
  bool written = false;
  if (header_first && !write_area(kHeaderBlockAddress, EncodeHeaderBlock(b.header.generation_id, kept),
                                  kHeaderBlockDiffers)) {
    ShowCardError(kMsgIndexWriteFailed);
  } else if (!write_area(kAnimationAreaAddress, animation, kAnimationAreaDiffers)) {
    ShowCardError(kMsgAnimationWriteFailed);
  } else if (!write_area(kSongIndexAddress, b.index_image, kSongIndexDiffers) ||
             !write_area(kHeaderBlockAddress, EncodeHeaderBlock(b.header.generation_id, SongCount(b)),
                        kHeaderBlockDiffers)) {
    ShowCardError(kMsgIndexWriteFailed);
  } else {
    RememberCardDirectory(b);
    // One file in one step: a header never stands without the songs it counts.
    written = SaveRecordFile(session, b);
    if (!written)
      ShowCardErrorText("The MMC was written, but the PC data file could not be saved (" +
                        session.last_save_error + "). The songs are on the MMC; until the PC data is made again from the MMC, "
                        "the next check finds that the PC data and MMC data differ.",
                        kMsgRecordFileNotSaved);
  }
  snapshot->RestoreInto(b);
  return written;
}

bool DeleteSongs(CardSession& session, SongBuffer& b, std::span<const uint32_t> indexes) {
  // A list another program has outdated deletes nothing from the card: the songs named may not be
  // those meant. Only pending songs named touch no card and need no connection.
  const bool from_card = std::any_of(indexes.begin(), indexes.end(),
                                     [&](uint32_t i) { return i < SongCount(b) && b.on_card[i] != 0; });
  if (from_card && IsLoaded(b) && (session.card.IsConnected() || session.card.Connect()) && ListOutdated(session, b))
    return false;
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
