#pragma once
// The main window's control identifiers, as its template numbers them.

namespace songmanager {

enum ControlId : int {
  kTreeControl = 1000,
  kSongListControl = 1001,
  kFileTypeControl = 1002,
  kFreeMemoryText = 1017,
  kTotalMemoryText = 1018,
  kCharacterList = 1021,
  kCharacterCaptionText = 1022,
  kDeleteButton = 1026,
  kRenewalButton = 1027,
  kInitButton = 1028,
  kListUpButton = 1029,
  kListDownButton = 1030,
  kToMmcButton = 1031,
  kSelectButton = 1032,
  kDecorationBitmap = 1036,
  kFreeMemoryCaptionText = 1037,
  kTotalMemoryCaptionText = 1039,
  kKavroButton = 1040,
  kBannerBitmap = 1041,
  kEndButton = 1042,
  kSmallButton = 1048,
  kHelpButton = 1050,
  kInfoFrame = 1051,
  kInfoView = 1053,
  kMp3TagButton = 1055,
  kLowerFrame = 1057,
};

// The buttons the song manager enables and disables; the others are always on.
inline constexpr ControlId kStateButtons[] = {kDeleteButton, kRenewalButton, kInitButton,
                                              kListUpButton, kListDownButton, kToMmcButton};

}  // namespace songmanager
