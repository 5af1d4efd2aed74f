/*
 * Finds the frame count an encoder left in the first frame and turns it into a play time.
 * FindVbrHeader tries Xing or Info first, then VBRI, and keeps only fields that lie within the
 * given bytes; VbrPlayTimeMs returns 0 when no count was found, which lets the caller keep its own
 * estimate.
 */
#include "songmanager/analysis/vbr_header.hpp"

#include <cstring>

namespace songmanager {
namespace {

uint32_t Big32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

bool Holds(std::span<const uint8_t> b, size_t at, const char* text) {
  return at + 4 <= b.size() && std::memcmp(b.data() + at, text, 4) == 0;
}

}  // namespace

VbrHeader FindVbrHeader(std::span<const uint8_t> frame, const FrameHeader& header, MpegVersion version) {
  VbrHeader vbr;
  const bool mono = header.mode == 3;
  const size_t side_info = version == kMpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  // Encoders put the header after the side information; a frame with a CRC has it 2 bytes later.
  for (const size_t at : {4 + side_info, 6 + side_info}) {
    if (!Holds(frame, at, "Xing") && !Holds(frame, at, "Info")) continue;
    vbr.found = true;
    vbr.variable = Holds(frame, at, "Xing");
    if (at + 8 > frame.size()) return vbr;
    const uint32_t flags = Big32(frame, at + 4);
    size_t next = at + 8;
    // Only flagged fields are present, so each one moves the next. With all four flags and the
    // header at 36, frames stand at 44, bytes at 48, the seek table at 52, quality at 152 and the
    // encoder's tag at 156.
    if ((flags & 1) != 0 && next + 4 <= frame.size()) vbr.frames = Big32(frame, next), next += 4;
    if ((flags & 2) != 0 && next + 4 <= frame.size()) vbr.bytes = Big32(frame, next), next += 4;
    if ((flags & 4) != 0) next += 100;  // seek table
    if ((flags & 8) != 0) next += 4;    // quality
    // LAME's tag (FFmpeg writes it too, under its own name): 9 bytes of version, then 12 bits of
    // delay and 12 of padding 12 bytes further.
    if (next + 24 <= frame.size() && (Holds(frame, next, "LAME") || Holds(frame, next, "Lavc") ||
                                      Holds(frame, next, "Lavf"))) {
      const size_t d = next + 21;
      // Two 12-bit numbers share three bytes: 24 05 1C in hex give a delay of 576 and a padding of
      // 1308.
      vbr.encoder_delay = (uint32_t{frame[d]} << 4) | (frame[d + 1] >> 4);
      vbr.padding = (uint32_t{frame[d + 1] & 0x0Fu} << 8) | frame[d + 2];
    }
    return vbr;
  }
  constexpr size_t kVbri = 4 + 32;
  if (Holds(frame, kVbri, "VBRI") && kVbri + 18 <= frame.size()) {
    vbr.found = true;
    vbr.variable = true;
    vbr.bytes = Big32(frame, kVbri + 10);
    vbr.frames = Big32(frame, kVbri + 14);
  }
  return vbr;
}

uint32_t VbrPlayTimeMs(const VbrHeader& vbr, MpegVersion version, uint8_t sampling_index) {
  if (!vbr.found || vbr.frames == 0 || sampling_index >= 3) return 0;
  const uint64_t per_frame = version == kMpeg1 ? 1152 : 576;
  uint64_t samples = uint64_t{vbr.frames} * per_frame;
  const uint64_t dropped = uint64_t{vbr.encoder_delay} + vbr.padding;
  // A delay and padding as long as the audio or longer are ignored, as the unsigned subtraction
  // would leave nothing or wrap.
  samples = samples > dropped ? samples - dropped : samples;
  const uint64_t rate = kSampleRateTable[version * 3u + sampling_index];
  const uint64_t ms = samples * 1000 / rate;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

}  // namespace songmanager
