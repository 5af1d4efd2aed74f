// zolaria pattern show FILE.chr / pattern make TEXT FILE.chr: a character pattern as text art
// and back, so patterns can be checked and made without a display.
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/core/pattern_file.hpp"
#include "patterneditor/core/pattern_text.hpp"
#include "platform/bounded_file.hpp"

namespace cli {
namespace {

// Fifteen frames of seven lines take about a kilobyte; far more is no pattern text.
constexpr uint64_t kMaxPatternText = 64 * 1024;
const platform::FileRule kPatternTextRule{"pattern text", kMaxPatternText, platform::kRegularFile};
// Only the first 128 bytes of a pattern file are ever read, as the editor reads them, so its
// size needs no limit of its own.
const platform::FileRule kPatternFileRule{"pattern file", ~uint64_t{0}, platform::kRegularFile};

int RunShow(CommandContext& ctx, const std::string& path) {
  platform::BoundedFile file(path, kPatternFileRule);
  if (!file.is_open()) return ctx.Fail(file.error());
  pattern::PatternFileImage image{};
  if (file.size() < image.size()) {
    return ctx.Fail(path + ": " + pattern::kFormatErrorText + " (a pattern file has 128 bytes, this one " +
                    std::to_string(file.size()) + ")");
  }
  if (!file.ReadAt(0, image)) return ctx.Fail(file.error());
  if (!pattern::FrameCountValid(image)) {
    return ctx.Fail(path + ": " + pattern::kFormatErrorText + " (frame count " + std::to_string(image[0]) +
                    ", at most 15)");
  }
  ctx.out << pattern::FramesToText(pattern::FramesFromImage(image));
  return kExitOk;
}

// Standard input under the same limit as a file, read until its end.
bool ReadStandardInput(std::string& text, std::string& error) {
  text.clear();
  char buffer[4096];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(std::cin.gcount()));
    if (text.size() > kMaxPatternText) {
      error = "standard input holds more than " + std::to_string(kMaxPatternText) +
              " bytes, more than a pattern text can hold (at most " + std::to_string(kMaxPatternText) + " bytes)";
      return false;
    }
  }
  if (std::cin.bad()) {
    error = "cannot read standard input";
    return false;
  }
  return true;
}

int RunMake(CommandContext& ctx, const std::string& source, const std::string& target) {
  const std::string name = source == "-" ? "standard input" : source;
  std::string text, error;
  if (source == "-") {
    if (!ReadStandardInput(text, error)) return ctx.Fail(error);
  } else {
    auto read = platform::ReadBoundedFile(source, kPatternTextRule);
    if (!read) return ctx.Fail(read.error);
    text.assign(read.bytes.begin(), read.bytes.end());
  }
  const auto frames = pattern::TextToFrames(text, error);
  if (!frames) return ctx.Fail(name + ": " + error);
  const pattern::PatternFileImage image = pattern::ImageFromFrames(*frames);
  if (image[0] == 0) return ctx.Fail(name + ": no frame has a cell on; " + pattern::kNoDataText);
  // A pattern ends at its last frame with a cell on; empty frames after it are not stored.
  const size_t stored = image[0];
  if (frames->size() > stored) {
    const std::string which = frames->size() == stored + 1
                                  ? "frame " + std::to_string(stored + 1) + " is"
                                  : "frames " + std::to_string(stored + 1) + " to " + std::to_string(frames->size()) + " are";
    ctx.Warn(name + ": " + which + " empty and not stored; a pattern ends at its last frame with a cell on");
  }
  if (!pattern::StorePatternImage(target, image)) return ctx.Fail("cannot write " + target);
  ctx.out << target << ": " << int{image[0]} << (image[0] == 1 ? " frame\n" : " frames\n");
  return kExitOk;
}

CommandRun DefineShow(CommandOptions& take) {
  auto path = std::make_shared<std::string>();
  take.Argument("FILE.chr", *path, "a character pattern file");
  return [path](CommandContext& ctx) { return RunShow(ctx, *path); };
}

CommandRun DefineMake(CommandOptions& take) {
  auto source = std::make_shared<std::string>(), target = std::make_shared<std::string>();
  take.Argument("TEXT", *source, "a text file of frames, or - for standard input");
  take.Argument("FILE.chr", *target, "the character pattern file to write");
  return [source, target](CommandContext& ctx) { return RunMake(ctx, *source, *target); };
}

const CommandRegistrar show_registrar({"pattern show", "pattern show FILE.chr",
                                       "a character pattern as text art, '#' for a cell that is on", DefineShow});
const CommandRegistrar make_registrar(
    {"pattern make", "pattern make TEXT FILE.chr",
     "a character pattern from text art: frames of six lines of seven '#' or '.', one blank line between",
     DefineMake});

}  // namespace
}  // namespace cli
