#pragma once
// The header an encoder writes into the first frame of a file whose frames differ in rate (or,
// as "Info", of a constant-rate file): Xing/Info at the end of the frame's side information,
// VBRI 32 bytes after the frame header. Their frame count gives the play time that the first
// frame's rate cannot.
#include <cstdint>
#include <span>

#include "songmanager/analysis/frame_header.hpp"
#include "songmanager/analysis/mpeg_tables.hpp"

namespace songmanager {

// Bytes from the first frame header that hold every header below with LAME's delay and padding.
inline constexpr size_t kFirstFrameReadSize = 192;

struct VbrHeader {
  bool found = false;
  bool variable = false;       // Xing or VBRI; "Info" marks a constant rate
  uint32_t frames = 0;         // audio frames after this one
  uint32_t bytes = 0;          // audio bytes, when the header gives them (0 otherwise)
  uint32_t encoder_delay = 0;  // samples LAME's tag says a decoder drops at the start
  uint32_t padding = 0;        // and at the end
};

// Looks for the headers in `frame`, the bytes from the first frame header on.
VbrHeader FindVbrHeader(std::span<const uint8_t> frame, const FrameHeader& header, MpegVersion version);

// Milliseconds of audio the header's frame count stands for, less LAME's delay and padding;
// 0 without a header or a frame count.
uint32_t VbrPlayTimeMs(const VbrHeader& vbr, MpegVersion version, uint8_t sampling_index);

}  // namespace songmanager
