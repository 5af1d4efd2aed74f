/*
 * Converts frames to and from text, and to and from a file image. TextToFrames splits the text
 * into lines first, then takes blocks of six rows and stops at the first misfit with a message.
 * Frames travel as plain grids without slot flags, so ImageFromFrames has to work out again which
 * ones are empty.
 */
#include "patterneditor/core/pattern_text.hpp"

#include <array>

#include "patterneditor/core/pattern_file.hpp"

namespace pattern {

std::string FramesToText(std::span<const CellGrid> frames) {
  std::string text;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (f > 0) text += '\n';
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) text += frames[f][CellIndex(c, r)] ? '#' : '.';
      text += '\n';
    }
  }
  return text;
}

std::optional<std::vector<CellGrid>> TextToFrames(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, end + 1 would wrap to 0, nothing would be removed and the loop would
    // never finish.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::vector<CellGrid> frames;
  size_t i = 0;
  while (i < lines.size()) {
    const size_t first = i;
    // Messages name the frame as well as the line, counting frames from 1 as the editor shows them.
    const std::string frame = "frame " + std::to_string(frames.size() + 1) + ", ";
    CellGrid grid{};
    int row = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i, ++row) {
      const std::string_view line = lines[i];
      const std::string where = frame + "line " + std::to_string(i + 1) + ": ";
      if (row >= kRows) {
        error = where + "a frame has 6 lines; put one blank line between frames";
        return std::nullopt;
      }
      if (line.size() != static_cast<size_t>(kColumns)) {
        error = where + "a frame line has 7 characters, this one has " + std::to_string(line.size());
        return std::nullopt;
      }
      for (int c = 0; c < kColumns; ++c) {
        const char ch = line[static_cast<size_t>(c)];
        if (ch != '#' && ch != '.') {
          error = where + "only '#' (on) and '.' (off) may stand in a frame";
          return std::nullopt;
        }
        grid[CellIndex(c, row)] = ch == '#' ? 1 : 0;
      }
    }
    // Also catches a blank line at the start of the text, which is reported as a frame with 0
    // lines.
    if (row != kRows) {
      error = frame + "line " + std::to_string(first + 1) + ": a frame has 6 lines, this one has " + std::to_string(row);
      return std::nullopt;
    }
    frames.push_back(grid);
    // Checked after the push, so the 16th frame is the one named in the message.
    if (frames.size() > static_cast<size_t>(kMaxFrames)) {
      error = frame + "line " + std::to_string(first + 1) + ": more than 15 frames: a pattern holds at most 15";
      return std::nullopt;
    }
    // One blank line between frames; a blank line at the very end is the last line's end.
    if (i < lines.size()) {
      ++i;
      if (i < lines.size() && lines[i].empty() && i + 1 < lines.size()) {
        error = "line " + std::to_string(i + 1) + ", after frame " + std::to_string(frames.size()) +
                ": frames are separated by exactly one blank line";
        return std::nullopt;
      }
      // Two blank lines at the end are accepted: after six rows, lines[6] is the separator and
      // lines[7] is skipped here. Left in place, it would be read as a frame with 0 lines.
      if (i + 1 == lines.size() && lines[i].empty()) ++i;
    }
  }
  return frames;
}

std::vector<CellGrid> FramesFromImage(const PatternFileImage& image) {
  std::vector<CellGrid> frames;
  // The second bound keeps the reads inside the image even when byte 0 is above 15.
  for (int k = 0; k < image[0] && k < kMaxFrames; ++k)
    frames.push_back(
        UnpackFrame(std::span<const uint8_t, kSegmentByteCount>(image.data() + FrameOffset(k), kSegmentByteCount)).cells);
  return frames;
}

PatternFileImage ImageFromFrames(std::span<const CellGrid> frames) {
  std::array<CellGrid, kMaxFrames> grids{};
  SlotFlagBytes flags{};
  // Frames past the 15th are dropped without a sign to the caller.
  for (size_t k = 0; k < frames.size() && k < grids.size(); ++k) {
    grids[k] = frames[k];
    // A blank frame gets no flag, so on, blank, on, blank gives N = 3: the gap stays and the last
    // one goes.
    if (AnyCellOn(frames[k])) flags[k] = kSlotNonEmpty;
  }
  // Starts from zeros because EncodeFrames leaves the header and reserved bytes alone.
  PatternFileImage image{};
  EncodeFrames(grids, flags, image);
  return image;
}

}  // namespace pattern
