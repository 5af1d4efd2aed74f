#pragma once
// A pattern as text art: frames in slot order, one blank line between frames, each frame six
// lines of seven characters, '#' for a cell that is on and '.' for one that is off.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patterneditor/core/pattern_format.hpp"

namespace pattern {

std::string FramesToText(std::span<const CellGrid> frames);

// The frames of a text, or nothing with `error` saying what does not fit.
std::optional<std::vector<CellGrid>> TextToFrames(std::string_view text, std::string& error);

// The first N frames of an image whose frame count is valid.
std::vector<CellGrid> FramesFromImage(const PatternFileImage& image);

// A fresh image holding the frames, N as the editor counts it (empty frames at the end are
// not stored).
PatternFileImage ImageFromFrames(std::span<const CellGrid> frames);

}  // namespace pattern
