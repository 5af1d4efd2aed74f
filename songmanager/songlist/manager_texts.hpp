#pragma once
// The texts the song manager and its window show, in one table. The card library's own boxes
// keep their texts in the library; the analysis's refusals keep theirs beside the analyser.
#include <string>

namespace songmanager {

inline constexpr char kProductName[] = "Zolaria";  // string 142; also the window title
inline constexpr char kBannerText[] = "Zolaria  Song Manager";
inline constexpr char kSelectWatchText[] = "Please select one Watch";
inline constexpr char kOkText[] = "OK";
inline constexpr char kNoFileText[] = "NULL";
inline constexpr char kNoMemoryText[] = "KB ";
inline constexpr char kConfirmCaption[] = "Confirmation Messages";  // string 129
inline constexpr char kResultCaption[] = "Zolaria";
inline constexpr char kExitQuestion[] =
    "There is still some data that has not been downloaded to the watch. Do you want to download it before "
    "quitting?";  // string 128

// The main window's captions, columns and menus.
inline constexpr char kFreeMemoryCaption[] = "FREE MEMORY";
inline constexpr char kTotalMemoryCaption[] = "TOTAL MEMORY";
inline constexpr char kCharacterCaption[] = "CHARACTER";
inline constexpr const char* kSongColumns[] = {"No.", "File name", "Size", "Date"};
inline constexpr char kCopyMenuText[] = "Copy   (Ctrl+C)";
inline constexpr char kGenreSwitchText[] = "Genre Switch";
inline constexpr char kGenreRowTitle[] = "Genre";  // string 115
inline constexpr char kTagModeText[] = "[Tag]";
inline constexpr char kDetailModeText[] = "[Detail]";

// Button labels and tooltips.
inline constexpr char kUpLabel[] = "\u25B2 Up";
inline constexpr char kDownLabel[] = "\u25BC Down";
inline constexpr char kSendLabel[] = "Send \u25B6";
inline constexpr char kDeleteLabel[] = "Delete";
inline constexpr char kUpdateLabel[] = "Update";
inline constexpr char kFormatLabel[] = "Format";
inline constexpr char kSelectLabel[] = "Select";
inline constexpr char kLogoLabel[] = "ZOLARIA";
inline constexpr char kTipDelete[] = "Deletes a song.";           // string 130
inline constexpr char kTipRenewal[] = "Updates a song.";          // string 131
inline constexpr char kTipInit[] = "Formats the MMC.";            // string 132
inline constexpr char kTipMp3Tag[] = "Toggles between [Tag] and [Detail].";  // string 133
inline constexpr char kTipToMmc[] = "Downloads song data.";       // string 134
inline constexpr char kTipListUp[] = "Sorts songs ascending.";    // string 135
inline constexpr char kTipListDown[] = "Sorts songs descending."; // string 136
inline constexpr char kTipSelect[] = "Configures a character file.";  // string 137
inline constexpr char kTipKavro[] = "About";                      // string 138
inline constexpr char kTipEnd[] = "Exit";                         // string 139
inline constexpr char kTipSmall[] = "Minimize";                   // string 140
inline constexpr char kTipHelp[] = "Help";                        // string 141
inline constexpr char kTipResize[] = "Drag to make the window larger; double-click its background to fill the screen.";

inline constexpr char kHelpMissingText[] = "The help file cannot be found: ";
inline constexpr char kHelpNoOpenerText[] = "No program on this computer opens the help file: ";

// Said by a second start, which ends once the running zolsync's window is in front.
inline constexpr char kRaisedText[] =
    "zolsync is running already for this owner and display; its window was brought to the front.";
inline constexpr char kRunningUnraisedText[] =
    "zolsync is running already for this owner and display, but its window could not be brought to the front.";

// The popup menus' extra commands and their reports.
inline constexpr char kSaveToPcText[] = "Save to PC...";
inline constexpr char kVerifyText[] = "Verify songs on the watch";
inline constexpr char kRebuildText[] = "Rebuild the PC record from the watch";
inline constexpr char kHoldFolderText[] = "Make the watch hold this folder";
inline constexpr char kNotAFolderText[] = ": not a folder; nothing was saved.";
inline constexpr char kSaveUnreachableText[] = "The watch could not be reached; nothing was saved.";
inline constexpr char kVerifyUnreachableText[] = "The watch could not be reached; nothing was verified.";
inline constexpr char kReplaceQuestion[] = " is there already. Do you want to replace it?";
inline constexpr char kStoppedText[] = "Stopped.";
inline constexpr char kDirectoryUnreadableText[] = "The directory could not be read back from the watch.";
inline constexpr char kHeaderDiffersText[] = "The watch's header block is not the one last written.";
inline constexpr char kRecordAlreadyText[] = "The PC's record already describes this watch; nothing was changed.";
inline constexpr char kRebuiltUnshownText[] = "The PC's record was rebuilt, but the watch's songs could not be shown.";
inline constexpr char kFolderTooFullText[] = "The folder's songs do not all fit on the watch; nothing was written.";
inline constexpr char kPendingWrittenToo[] = " The songs marked with \"*\" are written too.";
inline constexpr char kWriteNowQuestion[] = " Do you want to write them to the watch now?";
inline constexpr char kNotDownloadableText[] = "not downloadable song data";
// Sending a file the watch cannot take as it is.
inline constexpr char kCopyCaption[] = "Copy for the watch";
inline constexpr char kCopyQuestion[] = "\n\nMake a 128 kbit/s MP3 copy that the watch can play, and send that?";
inline constexpr char kCopyAlwaysQuestion[] =
    "Make such copies from now on without asking? (zolsync.ini keeps the answer: [Transcode] Copies=always)";
inline constexpr char kNotSentText[] = " was not sent to the watch: ";
inline constexpr char kCopyFailedText[] = "The copy could not be made: ";
inline constexpr char kCopyProgressText[] = "Making a copy for the watch of ";
inline constexpr char kPlaylistMissingText[] = "These files of the playlist are missing:";

// The songs that waited for an update when their watch went.
inline constexpr char kNeverWrittenText[] = "These files were never written to the watch: ";
inline constexpr char kNeverWrittenAdvice[] = "\r\nAdd them again to download them.";

// After an update that failed: which of the songs it was to write reached the watch.
inline constexpr char kWrittenBeforeFailureText[] = "Written to the watch before the failure: ";
inline constexpr char kNotWrittenYetText[] = "Not written yet: ";
inline constexpr char kWaitForWatchText[] = "; they are written when this watch is back.";

// The status line: what the window knows of the dock, the watch and its card, with a hint.
#ifdef _WIN32
// Windows reaches the dock through WinUSB, bound by the driver package beside the programs.
inline constexpr char kNoDockStatus[] =
    "No dock found: plug it in (it needs the WinUSB driver of driver\\zolaria-dock.inf) or use "
    "ZOLARIA_DOCK=emulator:IMAGE.";
#else
inline constexpr char kNoDockStatus[] =
    "No dock found: plug it in (it needs the udev rule 70-zolaria-dock.rules) or use ZOLARIA_DOCK=emulator:IMAGE.";
#endif
inline constexpr char kNoWatchStatus[] = "Dock found. Put the watch in the dock.";
inline constexpr char kConnectedStatus[] = "Watch connected: ";
inline constexpr char kRestingStatus[] = "Watch in the dock; its card rests until the next command: ";
// Why a command did nothing, where the owner looks.
inline constexpr char kNoWatchNotice[] = "There is no watch to send to: put the watch in the dock first.";
inline constexpr char kNoFileNotice[] = "Choose an MP3 file in the folder tree first.";
inline constexpr char kCannotSendNotice[] = "This file cannot be sent to the watch: ";
inline constexpr char kNoSongNotice[] = "Select a song in the watch's list first.";
inline constexpr char kNothingPendingNotice[] = "Nothing waits for the watch: every song in the list is on it.";
inline constexpr char kNoCharacterTargetNotice[] =
    "Select one song of the watch, or an MP3 file in the folder tree, then its character.";
inline constexpr char kNoCharacterLineNotice[] = "Select a character in the list first.";

// "1 song", "3 songs".
inline std::string Songs(size_t n) { return std::to_string(n) + (n == 1 ? " song" : " songs"); }

}  // namespace songmanager
