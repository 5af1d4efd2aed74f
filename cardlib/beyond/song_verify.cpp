#include "cardlib/beyond/song_verify.hpp"

#include <algorithm>

#include "cardlib/layout/song_block.hpp"

namespace cardlib {

SongVerification VerifySong(CardPort& card, uint32_t start, const SongRecord& record, std::span<const uint8_t> file) {
  SongVerification result;
  const SongBlockContents plan = PlanSongBlock(record);
  if (uint64_t{plan.file_offset} + plan.file_byte_count > file.size()) {
    result.outcome = VerifyOutcome::FileShort;
    return result;
  }
  std::vector<uint8_t> expected(plan.prefix().begin(), plan.prefix().end());
  const auto from = file.subspan(plan.file_offset, plan.file_byte_count);
  expected.insert(expected.end(), from.begin(), from.end());

  constexpr uint32_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk;
  for (uint32_t done = 0; done < plan.length;) {
    // Whole 512-byte units, as the dock reads the card.
    const uint32_t want = std::min<uint32_t>(kChunk, plan.block_length - done);
    chunk.assign(want, 0);
    if (!card.ReadCardRange(start + done, chunk)) {
      result.outcome = VerifyOutcome::CardUnreadable;
      return result;
    }
    const uint32_t n = std::min<uint32_t>(want, plan.length - done);
    const auto mismatch = std::mismatch(chunk.begin(), chunk.begin() + n, expected.begin() + done);
    if (mismatch.first != chunk.begin() + n) {
      result.outcome = VerifyOutcome::Differs;
      result.first_difference = done + static_cast<uint32_t>(mismatch.first - chunk.begin());
      return result;
    }
    done += want;
  }
  return result;
}

DirectoryVerification VerifyDirectory(CardPort& card, const GenerationId& generation_id,
                                      std::span<const ListedSong> songs) {
  DirectoryVerification result;
  std::vector<uint8_t> header(kHeaderBlockSize), index(kSongIndexSize);
  if (!card.ReadCardRange(kHeaderBlockAddress, header) || !card.ReadCardRange(kSongIndexAddress, index)) {
    result.readable = false;
    return result;
  }
  const auto expected_header = EncodeHeaderBlock(generation_id, static_cast<uint32_t>(songs.size()));
  result.header_same = std::equal(header.begin(), header.end(), expected_header.begin());
  for (uint32_t k = 0; k < songs.size() && k < kMaxSongs; ++k) {
    const auto entry = EncodeSongIndexEntry(MakeSongIndexEntry(songs[k].record, songs[k].start));
    if (!std::equal(entry.begin(), entry.end(), index.begin() + kSongIndexEntrySize * k)) result.entries_differ.push_back(k);
  }
  return result;
}

}  // namespace cardlib
