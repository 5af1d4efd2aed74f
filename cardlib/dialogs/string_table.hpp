#pragma once
// The card library's string table: the texts of its message boxes and dialogs, by number.
#include <cstdint>

namespace cardlib {

inline constexpr uint32_t IDS_VERIFY_ID_INITIALIZE = 100;
inline constexpr uint32_t IDS_FORMAT_FAILED = 101;
inline constexpr uint32_t IDS_FORMAT_CONFIRM = 102;
inline constexpr uint32_t IDS_DATA_DIFFERENT = 110;
inline constexpr uint32_t IDS_COMMUNICATION_FAILED = 111;
inline constexpr uint32_t IDS_READ_FAILED = 120;
inline constexpr uint32_t IDS_WRITE_FAILED = 130;
inline constexpr uint32_t IDS_TOO_MANY_SONGS = 131;
inline constexpr uint32_t IDS_INSUFFICIENT_MEMORY = 132;
inline constexpr uint32_t IDS_FRAGMENTED = 133;
inline constexpr uint32_t IDS_ANIMATION_WRITE_FAILED = 134;
inline constexpr uint32_t IDS_INDEX_WRITE_FAILED = 135;
inline constexpr uint32_t IDS_NOT_DOWNLOADABLE = 136;
inline constexpr uint32_t IDS_CONFIRMATION_CAPTION = 190;
inline constexpr uint32_t IDS_ERROR_CAPTION = 191;

// The text of a string number; empty for a number the table does not hold.
const char* LibraryString(uint32_t id);

}  // namespace cardlib
