#include "cardlib/store/card_messages.hpp"

#include "platform/message_box.hpp"

namespace cardlib {

const char* CardMessage(uint32_t number) {
  switch (number) {
    case 100: return "Cannot verify the ID of the MMC. Initialize the MMC?";
    case 101: return "MMC formatting failed. Check the connection with the watch.";
    case 102: return "The MMC will now be formatted. OK to continue?";
    case 110: return "The PC data and MMC data are different. The MMC data cannot be displayed.";
    case 111: return "Communication with the watch failed. Check the connection with the watch.";
    case 120: return "Data reading from the MMC failed.";
    case 130: return "Data writing to the MMC failed.";
    case 131: return "There are too many songs. No more songs can be stored.";
    case 132:
      return "Insufficient memory. Either delete a song already in memory to\r\n"
             "make room for new songs or select a smaller song for downloading.";
    case 133:
      return "Memory fragmentation is making it difficult to reserve sufficient space.\r\n"
             "Delete a song to make more room";
    case 134: return "Writing of the animation pattern failed. \r\nDisconnect the watch and check its memory contents.";
    case 135: return "Writing of the song index failed. \r\nDisconnect the watch and check its memory contents.";
    case 136: return "The file you selected does not contain downloadable song data.";
    case 190: return "VELTA Corvana Confirmation Messages";
    case 191: return "VELTA Corvana Error Messages";
    default: return "";
  }
}

namespace {

platform::MessageAnswer Show(const std::string& text, uint32_t caption, platform::MessageIcon icon,
                             platform::MessageButtons buttons, uint32_t number) {
  platform::MessageBoxRequest request(text, CardMessage(caption), icon, buttons);
  request.number = number;
  return platform::ShowMessageBox(request);
}

}  // namespace

void ShowCardWarning(uint32_t number) { ShowCardWarningText(CardMessage(number), number); }

void ShowCardError(uint32_t number) { ShowCardErrorText(CardMessage(number), number); }

void ShowCardErrorText(const std::string& text, uint32_t number) {
  Show(text, kMsgErrorCaption, platform::MessageIcon::Error, platform::MessageButtons::Ok, number);
}

void ShowCardWarningText(const std::string& text, uint32_t number) {
  Show(text, kMsgConfirmationCaption, platform::MessageIcon::Warning, platform::MessageButtons::Ok, number);
}

bool AskCardQuestion(uint32_t number) {
  return Show(CardMessage(number), kMsgConfirmationCaption, platform::MessageIcon::Question,
              platform::MessageButtons::YesNo, number) == platform::MessageAnswer::Yes;
}

std::string KeepSongsQuestion(uint32_t number, uint32_t card_songs) {
  // The message's first sentence says what the check found; the question is about the songs.
  std::string found = CardMessage(number);
  const size_t end = found.find(". ");
  if (end != std::string::npos) found.resize(end + 1);
  const std::string songs = card_songs == 1 ? "1 song" : std::to_string(card_songs) + " songs";
  return found + " The MMC holds " + songs + ".\r\nKeep them and rebuild the PC data from the MMC? (Initialize the MMC erases them.)";
}

std::string SongsNotKeptText(const std::string& problem) {
  std::string why = problem;
  if (!why.empty() && why.back() == '.') why.pop_back();
  return "The songs of the MMC cannot be kept: " + why + ". Nothing was changed.";
}

KeepSongsAnswer AskKeepSongs(uint32_t number, uint32_t card_songs) {
  platform::MessageBoxRequest request;
  request.text = KeepSongsQuestion(number, card_songs);
  request.caption = CardMessage(kMsgConfirmationCaption);
  request.icon = platform::MessageIcon::Question;
  request.buttons = platform::MessageButtons::YesOtherNo;
  request.yes_label = "Keep the songs";
  request.other_label = "Initialize the MMC";
  request.number = number;
  switch (platform::ShowMessageBox(request)) {
    case platform::MessageAnswer::Yes: return KeepSongsAnswer::Keep;
    case platform::MessageAnswer::Other: return KeepSongsAnswer::Initialise;
    default: return KeepSongsAnswer::Leave;
  }
}

}  // namespace cardlib
