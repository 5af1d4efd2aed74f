#pragma once
// The numbers an MPEG audio frame header stands for, as the analysis uses them.
#include <array>
#include <cstdint>

namespace songmanager {

enum MpegVersion : uint8_t { kMpeg1 = 0, kMpeg2 = 1, kMpeg25 = 2 };

enum AnalysisStatus : uint8_t {
  kAccepted = 0,     // may be downloaded
  kHeaderError = 1,  // no Layer III header at the first audio byte, or the file was refused
  kBitrateOver = 2,  // above 128 kbit/s
};

inline constexpr uint32_t kLowestBitRate = 25;   // below: free format and 8-24 kbit/s
inline constexpr uint32_t kHighestBitRate = 128; // above: "Bitrate Over"

// kbit/s by version and bit-rate index 0-14 (Layer III). Index 0 is free format.
// MPEG-2 and MPEG-2.5 share the low-sampling-frequency row, whose top two rates are 144 and 160.
inline constexpr std::array<std::array<uint32_t, 15>, 3> kBitRateTable{{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};

// Hz by version x 3 + sampling index.
inline constexpr std::array<uint32_t, 9> kSampleRateTable{44100, 48000, 32000, 22050, 24000,
                                                          16000, 11025, 12000, 8000};

// The MPEG-1 Layer III bit-rate index a substitute header declares for a file's index: the same
// rate where MPEG-1 has it, 32 kbit/s below that, and 144 kbit/s (which MPEG-1 lacks) up to 160.
inline constexpr std::array<std::array<uint8_t, 15>, 3> kBitRateIndexMap{{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10},
}};

inline constexpr std::array<const char*, 4> kChannelModeNames{"Stereo", "Joint Stereo", "Dual Channel", "Mono"};

}  // namespace songmanager
