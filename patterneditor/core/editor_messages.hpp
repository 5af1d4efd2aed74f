#pragma once
// The editor's own texts: program name, captions and messages.

namespace pattern {

inline constexpr char kProgramName[] = "Motivo";
// The program's file, whose version the about box shows.
#ifdef _WIN32
inline constexpr char kExecutableName[] = "zolpose.exe";
#else
inline constexpr char kExecutableName[] = "zolpose";
#endif

inline constexpr char kFormatErrorCaption[] = "Format error";
inline constexpr char kFormatErrorText[] = "The file could not be read because it is the wrong format.";
inline constexpr char kNoDataCaption[] = "No data error";
inline constexpr char kNoDataText[] = "There is no user character pattern data file with the name you specified.";
inline constexpr char kConfirmCaption[] = "Confirmation  Messages";
inline constexpr char kSaveChangesText[] =
    "This user character pattern has been changed. Do you want to save the changes?";
// A file that cannot be opened or written is reported rather than passed over in silence.
inline constexpr char kFileErrorCaption[] = "Motivo";
inline constexpr char kCannotOpenText[] = "The file could not be opened.";
inline constexpr char kCannotWriteText[] = "The file could not be written.";

inline constexpr char kNoSlotText[] =
    "Select a frame slot first: click one of the fifteen boxes below the grid, then Record.";

inline constexpr char kAboutCaption[] = "About";
inline constexpr char kAboutVersionLabel[] = "Version";
inline constexpr char kNoVersionText[] = "---";

// Tooltips of the tool palette.
inline constexpr char kTipUndo[] = "Undoes the last editing operation.";
inline constexpr char kTipPen[] = "Pen";
inline constexpr char kTipEraser[] = "Eraser";
inline constexpr char kTipColour[] = "Color";
inline constexpr char kTipLine[] = "Line";
inline constexpr char kTipRectangle[] = "Rectangle (filled)";

}  // namespace pattern
