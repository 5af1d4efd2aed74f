#pragma once
// The main window's template as every face places it: each control's kind and rectangle in
// dialog units of Arial 9, the bitmap buttons' pixel sizes, labels and tooltips, the information
// view's place inside its frame, and how the watch's state is shown. The faces draw; the numbers
// are here once.
#include <algorithm>

#include "songmanager/songlist/control_ids.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/songlist/song_manager.hpp"

namespace songmanager {

inline constexpr int kMainWindowWidth = 369;  // dialog units
inline constexpr int kMainWindowHeight = 271;
inline constexpr char kMainWindowFont[] = "Arial";
inline constexpr int kMainWindowPointSize = 9;

// Controls the template has beyond its numbered ones: the status line under the lower area and
// the banner's and logo's places.
enum ExtraControlId : int {
  kStatusLine = 1070,
  kCharacterFrame = 1071,  // the template's -1, numbered so a face can find it
};

enum class TemplateKind {
  kTree,
  kComboBox,
  kSongList,
  kInfoView,
  kListBox,
  kTextLeft,
  kTextRight,
  kTextCentre,
  kButton,  // owner-drawn, sized to its picture
  kBitmap,  // static picture
  kFrame,   // sunken black frame
  kEtchedFrame,
};

struct TemplateControl {
  int id;
  TemplateKind kind;
  const char* text;
  int x, y, width, height;  // dialog units; a button's size is its picture's, in pixels
};

inline constexpr TemplateControl kMainTemplate[] = {
    {kLowerFrame, TemplateKind::kEtchedFrame, "", 6, 140, 356, 123},
    {kInfoFrame, TemplateKind::kFrame, "", 14, 149, 213, 106},
    {kCharacterFrame, TemplateKind::kFrame, "", 238, 149, 115, 106},
    {kTreeControl, TemplateKind::kTree, "", 6, 40, 126, 79},
    {kFileTypeControl, TemplateKind::kComboBox, "", 7, 123, 126, 55},
    {kSongListControl, TemplateKind::kSongList, "", 178, 38, 184, 97},
    {kFreeMemoryText, TemplateKind::kTextRight, kNoMemoryText, 183, 24, 57, 11},
    {kTotalMemoryText, TemplateKind::kTextRight, kNoMemoryText, 243, 24, 57, 11},
    {kFreeMemoryCaptionText, TemplateKind::kTextCentre, kFreeMemoryCaption, 185, 13, 55, 10},
    {kTotalMemoryCaptionText, TemplateKind::kTextCentre, kTotalMemoryCaption, 244, 13, 55, 10},
    {kListUpButton, TemplateKind::kButton, "LISTUP", 306, 23, 41, 17},
    {kListDownButton, TemplateKind::kButton, "LISTDOWN", 336, 23, 41, 17},
    {kToMmcButton, TemplateKind::kButton, "TOMMC", 140, 50, 57, 20},
    {kDeleteButton, TemplateKind::kButton, "DELETE", 140, 83, 57, 20},
    {kRenewalButton, TemplateKind::kButton, "RENEWAL", 140, 103, 57, 20},
    {kInitButton, TemplateKind::kButton, "INIT", 140, 122, 57, 20},
    {kCharacterCaptionText, TemplateKind::kTextCentre, kCharacterCaption, 265, 154, 59, 10},
    {kCharacterList, TemplateKind::kListBox, "", 258, 164, 76, 76},
    {kSelectButton, TemplateKind::kButton, "SELECT", 281, 236, 57, 20},
    {kDecorationBitmap, TemplateKind::kBitmap, "", 5, 1, 16, 16},
    {kKavroButton, TemplateKind::kButton, "KAVRO", 40, 1, 133, 16},
    {kBannerBitmap, TemplateKind::kTextLeft, kBannerText, 119, 1, 150, 11},
    {kEndButton, TemplateKind::kButton, "END", 359, 1, 17, 17},
    {kSmallButton, TemplateKind::kButton, "SMALL", 351, 1, 17, 17},
    {kHelpButton, TemplateKind::kButton, "HELP", 340, 1, 17, 17},
    {kInfoView, TemplateKind::kInfoView, "", 26, 157, 191, 66},
    {kMp3TagButton, TemplateKind::kButton, "MP3TAG", 107, 228, 57, 20},
    {kStatusLine, TemplateKind::kTextLeft, "", 7, 263, 355, 8},
};

// A control of the template; null for an id it does not have.
constexpr const TemplateControl* FindTemplateControl(int id) {
  for (const TemplateControl& c : kMainTemplate)
    if (c.id == id) return &c;
  return nullptr;
}

// What a bitmap button shows: our drawing of its picture carries a label, a round one for the
// three small buttons of the top right corner.
struct ButtonFace {
  int id;
  const char* label;  // UTF-8
  const char* tip;
  bool round;
};

inline constexpr ButtonFace kButtonFaces[] = {
    {kDeleteButton, kDeleteLabel, kTipDelete, false},
    {kRenewalButton, kUpdateLabel, kTipRenewal, false},
    {kInitButton, kFormatLabel, kTipInit, false},
    {kListUpButton, kUpLabel, kTipListUp, false},
    {kListDownButton, kDownLabel, kTipListDown, false},
    {kToMmcButton, kSendLabel, kTipToMmc, false},
    {kSelectButton, kSelectLabel, kTipSelect, false},
    {kKavroButton, kLogoLabel, kTipKavro, false},
    {kEndButton, "\u00D7", kTipEnd, true},
    {kSmallButton, "\u2013", kTipSmall, true},
    {kMp3TagButton, kTagModeText, kTipMp3Tag, false},
    {kHelpButton, "?", kTipHelp, true},
};

constexpr const ButtonFace* FindButtonFace(int id) {
  for (const ButtonFace& b : kButtonFaces)
    if (b.id == id) return &b;
  return nullptr;
}

// The song list's columns: widths in pixels, and how each is aligned.
enum class ColumnAlign { kLeft, kCentre, kRight };
struct SongColumn {
  const char* title;
  int width;
  ColumnAlign align;
};
inline constexpr SongColumn kSongListColumns[] = {{kSongColumns[0], 30, ColumnAlign::kCentre},
                                                  {kSongColumns[1], 130, ColumnAlign::kLeft},
                                                  {kSongColumns[2], 60, ColumnAlign::kRight},
                                                  {kSongColumns[3], 80, ColumnAlign::kCentre}};
inline constexpr int kInfoColumnWidths[] = {110, 220};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The information view inside its frame: 336 pixels wide (or what the frame has, less a margin),
// centred, 8 rows and 6 pixels high; the gaps above it, between it and MP3TAG and below alike.
struct InfoPlacement {
  PixelRect view;
  int button_top = 0;
};
constexpr InfoPlacement PlaceInfoView(const PixelRect& frame, int row_height, int button_height) {
  InfoPlacement p;
  const int width = std::min(336, frame.width - 8);
  const int height = 8 * row_height + 6;
  const int gap = (frame.height - height - button_height) / 3;
  p.view = {frame.x + (frame.width - width) / 2, frame.y + gap, width, height};
  p.button_top = p.view.y + height + gap;
  return p;
}

// How the logo and the status line show the watch's state.
enum class WatchLook { kGrey, kLit, kResting, kNoDock };
constexpr WatchLook LogoLook(WatchState state) {
  switch (state) {
    case WatchState::kNoDock: return WatchLook::kNoDock;
    case WatchState::kNoWatch: return WatchLook::kGrey;
    case WatchState::kCardConnected: return WatchLook::kLit;
    case WatchState::kResting: return WatchLook::kResting;
  }
  return WatchLook::kGrey;
}
// The window's icon: lit while the card is connected (icon 215), grey (130) otherwise.
constexpr WatchLook IconLook(int icon) { return icon == kConnectedIcon ? WatchLook::kLit : WatchLook::kGrey; }
// The status line's colour as 0xRRGGBB: a notice stands out, a connected card is green.
constexpr unsigned StatusColour(bool notice, bool card_connected) {
  return notice ? 0xFFD23Cu : card_connected ? 0x00FF00u : 0xFFFFFFu;
}

inline constexpr unsigned kFaceColour = 0xD2FBEAu;   // RGB(210, 251, 234)
inline constexpr unsigned kFrameGreen = 0x00FF00u;

}  // namespace songmanager
