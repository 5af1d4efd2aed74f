#pragma once
// The card library's string table and its three kinds of message box: questions and warnings
// under caption 190, errors under caption 191. Boxes go through the process's message-box port.
#include <cstdint>
#include <string>

namespace cardlib {

inline constexpr uint32_t kMsgCannotVerifyCard = 100;
inline constexpr uint32_t kMsgFormatFailed = 101;
inline constexpr uint32_t kMsgFormatQuestion = 102;
inline constexpr uint32_t kMsgDataDiffer = 110;
inline constexpr uint32_t kMsgCommunicationFailed = 111;
inline constexpr uint32_t kMsgReadFailed = 120;
inline constexpr uint32_t kMsgWriteFailed = 130;
inline constexpr uint32_t kMsgTooManySongs = 131;
inline constexpr uint32_t kMsgInsufficientMemory = 132;
inline constexpr uint32_t kMsgFragmented = 133;
inline constexpr uint32_t kMsgAnimationWriteFailed = 134;
inline constexpr uint32_t kMsgIndexWriteFailed = 135;
inline constexpr uint32_t kMsgNoSongData = 136;
// Messages of the library's own beyond the table, numbered for hosts (ZolGetMessageNumber).
inline constexpr uint32_t kMsgRecordFileNotSaved = 1001;  // the card was written, its record file not
inline constexpr uint32_t kMsgRecordFileInUse = 1002;
inline constexpr uint32_t kMsgListOutdated = 1003;
inline constexpr uint32_t kMsgSongsNotKept = 1004;
inline constexpr uint32_t kMsgConfirmationCaption = 190;
inline constexpr uint32_t kMsgErrorCaption = 191;

// The text of string `number`; empty for a number the table does not have.
const char* CardMessage(uint32_t number);

// Exclamation icon, OK.
void ShowCardWarning(uint32_t number);
// Error icon, OK.
void ShowCardError(uint32_t number);
// A text of our own (a file named in it) under the error caption; `number` says which message
// it is (a table number it extends, one of the library's own above, or 0).
void ShowCardErrorText(const std::string& text, uint32_t number = 0);
// A warning box (caption 190) with a text of the library's own.
void ShowCardWarningText(const std::string& text, uint32_t number = 0);
// Question icon, Yes and No; true for Yes.
bool AskCardQuestion(uint32_t number);

// The identity check's question (100 or 110) about a card whose own directory holds songs:
// keeping them (the default answer) beside initialising the card.
enum class KeepSongsAnswer { Keep, Initialise, Leave };
KeepSongsAnswer AskKeepSongs(uint32_t number, uint32_t card_songs);
// The question's text.
std::string KeepSongsQuestion(uint32_t number, uint32_t card_songs);
// Why the songs of a card could not be kept (its directory does not hold together, the record
// file cannot be saved), under the error caption.
std::string SongsNotKeptText(const std::string& problem);

}  // namespace cardlib
