/*
 * Turns a song record into the bytes of its card block in two steps: planning needs only the
 * record, building also needs the file's contents.
 */
#include "cardlib/layout/song_block.hpp"

#include <algorithm>

namespace cardlib {

SongBlockContents PlanSongBlock(const SongRecord& record) {
  SongBlockContents plan;
  plan.prefix_length = SubstituteHeaderBytes(record);
  std::copy_n(record.substitute_header, plan.prefix_length, plan.prefix_bytes.begin());
  plan.file_offset = record.audio_offset;
  plan.file_byte_count = SongFileBytes(record);
  plan.length = SongLength(record);
  plan.block_length = SongBlockLength(record);
  return plan;
}

std::optional<std::vector<uint8_t>> BuildSongBlock(const SongBlockContents& plan, std::span<const uint8_t> file) {
  // Summed in 64 bits, since a 32-bit sum could wrap and pass the check. A longer file is accepted
  // and its extra tail is not copied.
  if (uint64_t{plan.file_offset} + plan.file_byte_count > file.size()) return std::nullopt;
  std::vector<uint8_t> block(plan.block_length, 0);
  const auto prefix = plan.prefix();
  std::copy(prefix.begin(), prefix.end(), block.begin());
  const auto body = file.subspan(plan.file_offset, plan.file_byte_count);
  std::copy(body.begin(), body.end(), block.begin() + prefix.size());
  return block;
}

}  // namespace cardlib
